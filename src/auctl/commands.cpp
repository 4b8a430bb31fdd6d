// The commands of auctl. Diagnostics go to standard error, announcements
// to standard output, one line each, flushed at once so that a pipe sees
// them as they come.
#include "commands.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>

#include "output.h"
#include "protocol.h"
#include "socket.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr auto ACTIVE_PERIOD = std::chrono::seconds(10);  // well inside the daemon's 20 s/30 s

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int)
{
    stop_requested = 1;
}

// Ctrl-C and SIGTERM end watch and session with status 0. No SA_RESTART,
// so that a waiting poll() returns at once.
void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM})
        sigaction(sig, &action, nullptr);
}

// The moment S seconds (fractions allowed) from now.
steady::time_point seconds_from_now(double s)
{
    return steady::now() +
           std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(s));
}

int fail(const std::string &message)
{
    std::fprintf(stderr, "auctl: %s\n", message.c_str());
    return 1;
}

// Milliseconds for poll() until DEADLINE; -1 to wait without limit.
int poll_timeout(std::optional<steady::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - steady::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads one datagram and prints it when it is an announcement. Returns
// false on a socket error; PRINTED tells whether a line was written.
bool print_one_datagram(int fd, bool json, bool &printed, std::string &error)
{
    std::string datagram;
    printed = false;
    if (!auctl_receive(fd, datagram, error))
        return false;
    auctl_announcement ann;
    if (!auctl_parse_announcement(datagram, ann))
        return true;
    const auto now = auctl_clock::now();
    const std::string line = json ? auctl_format_json(now, ann) : auctl_format_plain(now, ann);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    printed = true;
    return true;
}

int run_send(const auctl_request &req, const std::string &text)
{
    std::string error;
    const int fd = auctl_open_sender(error);
    if (fd < 0)
        return fail(error);
    const bool sent = auctl_send(fd, req.ep, auctl_command(text), error);
    close(fd);
    return sent ? 0 : fail(error);
}

std::string joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const auto &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The socket of watch and session, with Ctrl-C caught; -1 after a
// message when the group cannot be joined.
int open_listening(const auctl_request &req)
{
    std::string error;
    const int fd = auctl_open_listener(req.ep, error);
    if (fd < 0) {
        fail(error);
        return -1;
    }
    catch_stop_signals();
    return fd;
}

int run_watch(const auctl_request &req)
{
    const int fd = open_listening(req);
    if (fd < 0)
        return 1;
    std::string error;
    std::optional<steady::time_point> deadline;
    if (req.timeout > 0)
        deadline = seconds_from_now(req.timeout);
    long printed_count = 0;
    while (!stop_requested && (req.count == 0 || printed_count < req.count)) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, poll_timeout(deadline));
        if (ready == 0)
            break;  // --timeout reached
        if (ready < 0)
            continue;  // a signal: the loop condition decides
        bool printed = false;
        if (!print_one_datagram(fd, req.json, printed, error))
            return fail(error);
        printed_count += printed;
    }
    close(fd);
    return 0;
}

// The state of a session: the socket, what stdin has left unfinished, and
// when the next "active" and the end are due.
struct session {
    int fd;                                  // the listening socket
    const auctl_request &req;                // group, port, --json, --grace
    std::string pending;                     // stdin text after the last line end
    bool input_open = true;                  // false after end of input
    steady::time_point next_active;          // when the next "active" goes out
    std::optional<steady::time_point> end;   // set at end of input: the grace period
};

// Sends one line of input as a command text; skips blanks and comments.
bool session_send_line(session &s, std::string line, std::string &error)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
        return true;
    return auctl_send(s.fd, s.req.ep, auctl_command(line), error);
}

// Reads what stdin has and sends every complete line; at end of input
// also the unfinished last one, and starts the grace period.
bool session_read_input(session &s, std::string &error)
{
    char buf[4096];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (got <= 0) {  // end of input; an unreadable one ends the same way
        s.input_open = false;
        s.end = seconds_from_now(s.req.grace);
        const std::string last = std::move(s.pending);
        s.pending.clear();
        return session_send_line(s, last, error);
    }
    s.pending.append(buf, static_cast<size_t>(got));
    for (auto eol = s.pending.find('\n'); eol != std::string::npos; eol = s.pending.find('\n')) {
        const std::string line = s.pending.substr(0, eol);
        s.pending.erase(0, eol + 1);
        if (!session_send_line(s, line, error))
            return false;
    }
    return true;
}

// Sends "active" when it is due.
bool session_keep_alive(session &s, std::string &error)
{
    if (steady::now() < s.next_active)
        return true;
    s.next_active += ACTIVE_PERIOD;
    return auctl_send(s.fd, s.req.ep, auctl_command("active"), error);
}

// Waits for the socket, stdin or the next deadline, and serves what is ready.
bool session_turn(session &s, std::string &error)
{
    pollfd pfds[2] = {{s.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = s.input_open ? 2 : 1;
    auto deadline = s.next_active;
    if (s.end && *s.end < deadline)
        deadline = *s.end;
    if (poll(pfds, count, poll_timeout(deadline)) <= 0)
        return true;  // a deadline or a signal: the caller looks at both
    bool printed = false;
    if ((pfds[0].revents & (POLLIN | POLLERR)) &&
        !print_one_datagram(s.fd, s.req.json, printed, error))
        return false;
    if (count == 2 && (pfds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
        return session_read_input(s, error);
    return true;
}

int run_session(const auctl_request &req)
{
    const int fd = open_listening(req);
    if (fd < 0)
        return 1;
    if (isatty(STDIN_FILENO))
        std::fprintf(stderr,
                     "auctl: session with %s; type commands such as \"set record(gain) 40\", "
                     "Ctrl-D or Ctrl-C to end\n",
                     auctl_endpoint_text(req.ep).c_str());
    session s{fd, req, {}, true, steady::now(), std::nullopt};
    std::string error;
    while (!stop_requested && !(s.end && steady::now() >= *s.end)) {
        if (!session_keep_alive(s, error) || !session_turn(s, error))
            return fail(error);
    }
    close(fd);
    return 0;
}

}  // namespace

int auctl_run(const auctl_request &req)
{
    if (req.command == "set")
        return run_send(req, auctl_set_text(req.words[0], req.words[1]));
    if (req.command == "send")
        return run_send(req, joined(req.words));
    if (req.command == "watch")
        return run_watch(req);
    if (req.command == "session")
        return run_session(req);
    return run_send(req, req.command);  // "active" and "exit" are their own command text
}
