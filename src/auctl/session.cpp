// auctl session: keeps the daemon alive, shows its state and then its
// changes, and carries out each line of standard input as auctl would on
// the command line, printing what auctl prints for it, and waiting for the
// daemon's answer to each change before it reads the next line. "exit",
// "quit" and the end of input leave the session; "stop" ends the daemon.
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "link.h"
#include "listen.h"
#include "protocol.h"
#include "state.h"
#include "values.h"

namespace {

// The state of a session: the socket, what stdin has left unfinished, and
// when the next "active", the end of the state phase and the end are due.
struct Session {
    int fd;                                       // the listening socket
    const AuctlRequest &req;                     // group, port, --json, --grace, --timeout
    std::string pending;                          // stdin text after the last line end
    bool input_open = true;                       // false after end of input, exit or stop
    AuctlSteady::time_point next_active;         // when the next "active" goes out
    AuctlStatePhase phase;                      // the answer to the first "state"
    AuctlSteady::time_point phase_end;           // when that answer is overdue
    std::optional<AuctlSteady::time_point> end;  // the end of the grace period
    bool failed = false;                          // a line failed: the exit status is 1
    bool answered = false;                        // an announcement came since the start
    bool gone_said = false;                       // "the daemon has gone" was said
    std::string error;                            // a socket failure, which ends the session
    bool output_failed = false;                   // stdout could not be written: the end, status 1
    AuctlView view;                              // what has been shown of each element
    bool holding = false;                         // a line waits for the daemon: hold what comes
    std::vector<AuctlAnnouncement> held;         // what came meanwhile, in order
};

// Sends "active" when it is due, and ends the state phase at its deadline.
void keep_alive(Session &s)
{
    const auto now = AuctlSteady::now();
    if (!s.phase.over && now >= s.phase_end)
        auctl_state_phase_end(s.phase);
    if (now < s.next_active || !s.error.empty())
        return;
    s.next_active = auctl_seconds_from_now(AUCTL_ACTIVE_PERIOD);
    auctl_send_command(s.fd, s.req.ep, "active", s.error);
}

// Prints ANN as watch does when it is a change (or with --all).
void show_change(Session &s, const AuctlAnnouncement &ann)
{
    if (auctl_view_take(s.view, ann) && !auctl_print_announcement(ann, s.req.json))
        s.output_failed = true;
}

// Takes one announcement: notes that the daemon is there, and shows it,
// or holds it while a line waits for its answer.
void show(Session &s, const AuctlAnnouncement &ann)
{
    auctl_state_phase_take(s.phase, ann);
    s.answered = true;
    s.gone_said = false;
    if (s.holding)
        s.held.push_back(ann);
    else
        show_change(s, ann);
}

// Shows what came while a line waited, in order. The announcements of
// ANSWER, which answered the line, are the line's to print: they are only
// taken as shown, or with PRINT printed as watch prints them.
void release_held(Session &s, const std::vector<AuctlAnnouncement> &answer, bool print)
{
    size_t next = 0;
    for (const AuctlAnnouncement &ann : s.held) {
        const bool answers = next < answer.size() && ann.element == answer[next].element &&
                             ann.value == answer[next].value;
        if (!answers) {
            show_change(s, ann);
            continue;
        }
        ++next;
        auctl_view_mark(s.view, ann);
        if (print && !auctl_print_announcement(ann, s.req.json))
            s.output_failed = true;
    }
    s.held.clear();
    s.holding = false;
}

// The session's socket for the commands of its lines: what comes while
// they wait is shown, and the daemon is kept alive meanwhile.
AuctlLink link_of(Session &s)
{
    return {s.fd, s.req.ep, [&s](const AuctlAnnouncement &ann) { show(s, ann); },
            [&s] { keep_alive(s); }};
}

// Marks the session failed after a message. A daemon that answered
// earlier in the session and now does not has gone, which is said once.
void note_failure(Session &s, bool unanswered)
{
    s.failed = true;
    if (unanswered && s.answered && !s.gone_said) {
        auctl_fail("the daemon has gone (it answered earlier in this session)");
        s.gone_said = true;
    }
}

// Splits LINE into words as a shell would: blanks separate them, '...'
// keeps everything, "..." and a backslash keep the next character, so that
// a pasted "auctl set 'record(gain)' 40" reads as typed. False with ERROR
// set for an unfinished quote.
bool split_words(const std::string &line, std::vector<std::string> &words, std::string &error)
{
    std::optional<std::string> word;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (!quote && std::isspace(static_cast<unsigned char>(ch))) {
            if (word)
                words.push_back(*word);
            word.reset();
            continue;
        }
        if (!word)
            word.emplace();
        if (quote == '\'' ? ch == '\'' : quote == '"' ? ch == '"' : (ch == '\'' || ch == '"'))
            quote = quote ? 0 : ch;
        else if (ch == '\\' && quote != '\'' && i + 1 < line.size())
            *word += line[++i];
        else
            *word += ch;
    }
    if (quote) {
        error = std::string("unfinished ") + quote + "..." + quote + " quote";
        return false;
    }
    if (word)
        words.push_back(*word);
    return true;
}

// Reads one line into REQ as auctl's command line would take it (with or
// without "auctl" first; "state", the protocol's word, as "status"). False
// with ERROR set for a line that is no command a session carries out.
bool parse_line(const Session &s, std::vector<std::string> words, AuctlRequest &req,
                std::string &error)
{
    if (!words.empty() && words[0] == "auctl")
        words.erase(words.begin());
    if (words.size() == 1 && words[0] == "state")
        words[0] = "status";
    if (words.empty()) {
        error = "auctl needs a command";
        return false;
    }
    // The session's own --timeout holds for its lines unless one gives its own.
    char timeout[48];
    std::snprintf(timeout, sizeof timeout, "--timeout=%.17g", s.req.answer_timeout);
    words.insert(words.begin(), timeout);
    if (!auctl_parse_args(words, req, error))
        return false;
    if (req.help || req.version) {
        error = "--help and --version go on auctl's own command line, not on a session's lines";
        return false;
    }
    if (req.command == "watch" || req.command == "session" || req.command == "top") {
        error = "'" + req.topic + "' is no command for a session (record, play, monitor, status, "
                "active, stop, set, send; help lists them)";
        return false;
    }
    AuctlEndpoint usual{};
    auctl_parse_group(AUCTL_DEFAULT_GROUP, usual.group);
    usual.port = AUCTL_DEFAULT_PORT;
    if (req.ep.group.s_addr != usual.group.s_addr || req.ep.port != usual.port) {
        error = "--group and --port go on the session's own command line";
        return false;
    }
    req.ep = s.req.ep;
    return true;
}

// Asks for the state into STATE; what came meanwhile is shown as changes
// (the answer repeats what was shown). False, after a message, when
// nothing answers.
bool ask_state(Session &s, const AuctlRequest &req, AuctlState &state)
{
    s.holding = true;
    const bool asked =
        auctl_ask_state(link_of(s), auctl_seconds_from_now(req.answer_timeout), state, s.error);
    release_held(s, {}, false);
    if (!asked || auctl_stop_requested)
        return false;
    if (auctl_state_empty(state)) {
        auctl_fail(auctl_no_answer(req));
        note_failure(s, true);
        return false;
    }
    return true;
}

// status and get: prints what auctl status or auctl record gain prints,
// in a JSON session as JSON.
void run_query(Session &s, AuctlRequest req)
{
    AuctlState state;
    if (!ask_state(s, req, state))
        return;
    req.json = req.json || (s.req.json && !req.value_only && req.command == "status");
    const std::string text = auctl_query_output(req, state);
    std::fputs(text.c_str(), stdout);
    if (!auctl_output_ok())
        s.output_failed = true;
    if (text.empty() || (req.command == "status" && !auctl_state_complete(state))) {
        auctl_fail("the daemon's answer was incomplete");
        note_failure(s, false);
    }
}

// A change that waits for its answer, which it prints as auctl does on the
// command line (-q, -n), in a JSON session as watch --json does.
void run_change(Session &s, AuctlRequest req)
{
    s.holding = true;
    const AuctlChangeResult result = auctl_run_change(link_of(s), req);
    const bool taken = result.outcome == AuctlOutcome::taken;
    // The answer is the line's to print: all of a change taken, the port of
    // one whose remembered gain was refused; empty otherwise.
    release_held(s, result.answer, s.req.json && !req.quiet);
    if (auctl_stop_requested)
        return;
    req.quiet = req.quiet || s.req.json;
    if (auctl_report_change(req, result) == 0)
        return;
    if (taken)
        s.output_failed = true;
    note_failure(s, result.outcome == AuctlOutcome::no_answer);
}

// The command text of a line that is sent without waiting for an answer.
std::string unanswered_text(const AuctlRequest &req)
{
    if (req.command == "set")
        return auctl_change_text(req);
    if (req.command != "send")
        return req.command;  // active, exit
    std::string text;
    for (const std::string &word : req.words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Stops reading input and lets the grace period begin.
void finish_input(Session &s)
{
    s.input_open = false;
    s.end = auctl_seconds_from_now(s.req.grace);
}

// Carries out one parsed line. After "stop" (the protocol's "exit") the
// daemon is gone, so the session reads no further input.
void run_line(Session &s, const AuctlRequest &req)
{
    auctl_say_note(req);
    if (req.command == "set" && !req.no_wait && auctl_find_tag(req.words[0])->announced) {
        run_change(s, req);
        return;
    }
    if (req.command == "get" || req.command == "status") {
        run_query(s, req);
        return;
    }
    AuctlState state;
    if (req.command == "exit" && !req.no_wait && !s.answered)
        ask_state(s, req, state);  // as "auctl stop" does: say so when no daemon is there
    const std::string text = unanswered_text(req);
    if (!auctl_send_command(s.fd, s.req.ep, text, s.error))
        return;
    if (text == "exit" || text.rfind("exit ", 0) == 0)
        finish_input(s);
}

// True for the words of a line that looks like a raw command text, for
// which "send" is the way: an address word, a command word of the
// protocol that auctl does not take as it stands, a tag such as
// "record(gain)", or a value in braces.
bool looks_raw(const std::vector<std::string> &words)
{
    const size_t first = !words.empty() && words[0] == "auctl" ? 1 : 0;
    if (first < words.size()) {
        const ProtocolVerb verb = protocol_verb_named(words[first]);
        if (verb == VERB_STATE || verb == VERB_ADD)
            return true;
    }
    for (const std::string &word : words) {
        const bool tag = word.find('(') != std::string::npos && word.back() == ')';
        if (tag || word.find(PROTOCOL_ADDRESS_MARK) != std::string::npos ||
            word.find_first_of("{}") != std::string::npos)
            return true;
    }
    return false;
}

// The words of the session itself, alone on a line (a pasted "auctl"
// before them aside): exit and quit leave it, as they leave a shell, and
// help and ? list what can be typed. True when WORDS were one of them.
bool session_word(Session &s, const std::vector<std::string> &words)
{
    const size_t first = words[0] == "auctl" ? 1 : 0;
    if (words.size() != first + 1)
        return false;
    const std::string &word = words[first];
    if (word == "exit" || word == "quit") {
        finish_input(s);
        return true;
    }
    if (word != "help" && word != "?")
        return false;
    std::fputs(auctl_session_words().c_str(), stdout);
    if (!auctl_output_ok())
        s.output_failed = true;
    return true;
}

// Carries out one line of input; skips blank lines and comments. A line
// that is no command is refused with a message, and fails the session.
void take_line(Session &s, std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::vector<std::string> words;
    std::string error;
    if (!split_words(line, words, error)) {
        auctl_fail(error + ": " + line);
        note_failure(s, false);
        return;
    }
    if (words.empty() || words[0][0] == '#')
        return;
    if (session_word(s, words))
        return;
    AuctlRequest req;
    if (!parse_line(s, words, req, error)) {
        auctl_fail(looks_raw(words) ? error + " (raw command texts go with \"send\")" : error);
        note_failure(s, false);
        return;
    }
    run_line(s, req);
}

// Reads what stdin has and carries out every complete line; at end of
// input also the unfinished last one, and starts the grace period.
void read_input(Session &s)
{
    char buf[4096];
    const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {  // end of input; an unreadable one ends the same way
        finish_input(s);
        const std::string last = std::move(s.pending);
        s.pending.clear();
        take_line(s, last);
        return;
    }
    s.pending.append(buf, static_cast<size_t>(got));
    for (auto eol = s.pending.find('\n');
         eol != std::string::npos && s.input_open && s.error.empty() && !auctl_stop_requested;
         eol = s.pending.find('\n')) {
        const std::string line = s.pending.substr(0, eol);
        s.pending.erase(0, eol + 1);
        take_line(s, line);
    }
}

// The next moment something is due: "active", the state phase's end, the end.
AuctlSteady::time_point next_deadline(const Session &s)
{
    auto deadline = s.next_active;
    if (!s.phase.over && s.phase_end < deadline)
        deadline = s.phase_end;
    if (s.end && *s.end < deadline)
        deadline = *s.end;
    return deadline;
}

// Waits for the socket, stdin or the next deadline, and serves what is ready.
void turn(Session &s)
{
    pollfd pfds[2] = {{s.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // No line runs while the answer to the session's own "state" may still
    // come: "+" would take it for the daemon's answer to the change.
    const nfds_t count = s.input_open && s.phase.over ? 2 : 1;
    const int ready = poll(pfds, count, auctl_poll_timeout(next_deadline(s)));
    keep_alive(s);
    if (ready <= 0)
        return;  // a deadline or a signal: the caller looks at both
    if (pfds[0].revents & (POLLIN | POLLERR)) {
        AuctlAnnouncement ann;
        const int got = auctl_read_announcement(s.fd, ann, s.error);
        if (got > 0)
            show(s, ann);
        if (got < 0)
            return;
    }
    if (count == 2 && (pfds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
        read_input(s);
}

}  // namespace

int auctl_run_session(const AuctlRequest &req)
{
    const int fd = auctl_open_listening(req);
    if (fd < 0)
        return 1;
    if (isatty(STDIN_FILENO))
        std::fprintf(stderr,
                     "auctl: session with %s; type commands such as \"record gain 40\", "
                     "\"play port +\" or \"status\", \"help\" for the list; \"exit\" or Ctrl-D "
                     "leaves, \"stop\" ends the daemon\n",
                     auctl_endpoint_text(req.ep).c_str());
    Session s{fd, req, {}, true, AuctlSteady::now(), {},
              auctl_seconds_from_now(req.answer_timeout), std::nullopt, false, false, false, {},
              false, {req.all, {}}, false, {}};
    keep_alive(s);
    if (s.error.empty())
        auctl_send_command(fd, req.ep, "state", s.error);
    while (s.error.empty() && !s.output_failed && !auctl_stop_requested &&
           !(s.end && AuctlSteady::now() >= *s.end))
        turn(s);
    close(fd);
    if (s.output_failed)
        return 1;
    if (!s.error.empty())
        return auctl_fail(s.error);
    if (!s.answered && !auctl_stop_requested) {
        if (!s.phase.over)
            auctl_fail("no daemon answered");
        return 1;
    }
    return s.failed ? 1 : 0;
}
