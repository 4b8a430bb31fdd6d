// auctl session: keeps the daemon alive, shows its state and then its
// announcements, and sends each line of standard input as a command.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>

#include "commands.h"
#include "link.h"
#include "listen.h"
#include "values.h"

namespace {

// The state of a session: the socket, what stdin has left unfinished, and
// when the next "active", the end of the state phase and the end are due.
struct session {
    int fd;                                       // the listening socket
    const auctl_request &req;                     // group, port, --json, --grace
    std::string pending;                          // stdin text after the last line end
    bool input_open = true;                       // false after end of input or "exit"
    auctl_steady::time_point next_active;         // when the next "active" goes out
    auctl_state_phase phase;                      // the answer to the first "state"
    auctl_steady::time_point phase_end;           // when that answer is overdue
    std::optional<auctl_steady::time_point> end;  // the end of the grace period
};

std::vector<std::string> split_words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// The command text for one input line: auctl's own words (record gain 40,
// status) are checked and translated; anything else is sent as it is. An
// empty result means the line is not sent.
std::string command_text(const std::string &line)
{
    const std::vector<std::string> words = split_words(line);
    if (words.size() == 1 && words[0] == "status")
        return "state";
    if (words[0] != "record" && words[0] != "play" && words[0] != "monitor")
        return line;
    auctl_request parsed;
    std::string error;
    if (!auctl_parse_element_words(words, parsed, error)) {
        auctl_fail(error);
        return "";
    }
    if (parsed.command == "get")
        return "state";
    return auctl_set_text(parsed.words[0], parsed.words[1]);
}

// Stops reading input and lets the grace period begin.
void finish_input(session &s)
{
    s.input_open = false;
    s.end = auctl_seconds_from_now(s.req.grace);
}

// Sends one line of input as a command; skips blanks and comments. After
// "exit" the daemon is gone, so the session reads no further input.
bool send_line(session &s, std::string line, std::string &error)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
        return true;
    const std::string text = command_text(line);
    if (text.empty())
        return true;
    if (!auctl_send_command(s.fd, s.req.ep, text, error))
        return false;
    if (split_words(text)[0] == "exit")
        finish_input(s);
    return true;
}

// Reads what stdin has and sends every complete line; at end of input
// also the unfinished last one, and starts the grace period.
bool read_input(session &s, std::string &error)
{
    char buf[4096];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0) {  // end of input; an unreadable one ends the same way
        finish_input(s);
        const std::string last = std::move(s.pending);
        s.pending.clear();
        return send_line(s, last, error);
    }
    s.pending.append(buf, static_cast<size_t>(got));
    for (auto eol = s.pending.find('\n'); eol != std::string::npos && s.input_open;
         eol = s.pending.find('\n')) {
        const std::string line = s.pending.substr(0, eol);
        s.pending.erase(0, eol + 1);
        if (!send_line(s, line, error))
            return false;
    }
    return true;
}

// Sends "active" when it is due.
bool keep_alive(session &s, std::string &error)
{
    if (auctl_steady::now() < s.next_active)
        return true;
    s.next_active = auctl_seconds_from_now(AUCTL_ACTIVE_PERIOD);
    return auctl_send_command(s.fd, s.req.ep, "active", error);
}

// The next moment something is due: "active", the state phase's end, the end.
auctl_steady::time_point next_deadline(const session &s)
{
    auto deadline = s.next_active;
    if (!s.phase.over && s.phase_end < deadline)
        deadline = s.phase_end;
    if (s.end && *s.end < deadline)
        deadline = *s.end;
    return deadline;
}

// Waits for the socket, stdin or the next deadline, and serves what is ready.
bool turn(session &s, std::string &error)
{
    pollfd pfds[2] = {{s.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = s.input_open ? 2 : 1;
    const int ready = poll(pfds, count, auctl_poll_timeout(next_deadline(s)));
    if (!s.phase.over && auctl_steady::now() >= s.phase_end)
        auctl_state_phase_end(s.phase);
    if (ready <= 0)
        return true;  // a deadline or a signal: the caller looks at both
    auctl_announcement ann;
    bool printed = false;
    if ((pfds[0].revents & (POLLIN | POLLERR))) {
        if (!auctl_print_one_datagram(s.fd, s.req.json, ann, printed, error))
            return false;
        if (printed)
            auctl_state_phase_take(s.phase, ann);
    }
    if (count == 2 && (pfds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
        return read_input(s, error);
    return true;
}

}  // namespace

int auctl_run_session(const auctl_request &req)
{
    const int fd = auctl_open_listening(req);
    if (fd < 0)
        return 1;
    if (isatty(STDIN_FILENO))
        std::fprintf(stderr,
                     "auctl: session with %s; type commands such as \"record gain 40\", "
                     "\"play port +\" or \"status\", Ctrl-D or Ctrl-C to end\n",
                     auctl_endpoint_text(req.ep).c_str());
    session s{fd, req, {}, true, auctl_steady::now(), {},
              auctl_seconds_from_now(req.answer_timeout), std::nullopt};
    std::string error;
    if (!keep_alive(s, error) || !auctl_send_command(fd, req.ep, "state", error))
        return auctl_fail(error);
    while (!auctl_stop_requested && !(s.end && auctl_steady::now() >= *s.end)) {
        if (!keep_alive(s, error) || !turn(s, error))
            return auctl_fail(error);
    }
    close(fd);
    return 0;
}
