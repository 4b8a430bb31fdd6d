// The commands that send one thing and, unless told not to, wait for the
// daemon's answer: set (and its plain-word forms), get, status, active,
// exit, send. Diagnostics go to standard error, results to standard output.
#include "commands.h"

#include <unistd.h>

#include <cstdio>

#include "link.h"
#include "listen.h"
#include "protocol.h"
#include "socket.h"
#include "state.h"
#include "values.h"

namespace {

const std::string NO_ANSWER = "no daemon answered";

// The message for a daemon that did not answer within the timeout.
std::string no_answer(const auctl_request &req)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", req.answer_timeout);
    return NO_ANSWER + " within " + seconds + " s (is nuv_audioctl running on this host, on " +
           auctl_endpoint_text(req.ep) + "?)";
}

// Sends one command text from a socket that does not listen.
int send_only(const auctl_request &req, const std::string &text)
{
    std::string error;
    const int fd = auctl_open_sender(error);
    if (fd < 0)
        return auctl_fail(error);
    const bool sent = auctl_send_command(fd, req.ep, text, error);
    close(fd);
    return sent ? 0 : auctl_fail(error);
}

std::string joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const auto &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Waits for the announcement that confirms a set: the element with the
// value asked for (any value after "+"). 1 when it came, 0 when not, -1
// with ERROR set.
int wait_for_confirmation(int fd, const auctl_request &req, std::string &error)
{
    const std::string &tag = req.words[0];
    const std::string &value = req.words[1];
    const auto deadline = auctl_seconds_from_now(req.answer_timeout);
    auctl_announcement ann;
    for (;;) {
        const int got = auctl_next_announcement(fd, deadline, ann, error);
        if (got <= 0)
            return got;
        if (ann.element == tag && (value == "+" || ann.value == value)) {
            std::printf("%s\n", auctl_state_line(tag, ann.value).c_str());
            return 1;
        }
    }
}

// After a set that was not confirmed: asks for the state to tell a daemon
// that refused the value from no daemon at all.
int explain_missing_confirmation(int fd, const auctl_request &req)
{
    std::string error;
    auctl_state state;
    if (!auctl_ask_state(fd, req.ep, req.answer_timeout, state, error))
        return auctl_fail(error);
    if (auctl_state_empty(state))
        return auctl_fail(no_answer(req));
    const std::string name = auctl_element_name(*auctl_find_tag(req.words[0]));
    const std::string *now = auctl_state_value(state, req.words[0]);
    return auctl_fail("the daemon did not take " + name + " " + req.words[1] +
                      (now ? "; " + name + " is " + *now : "") + " (its standard error says why)");
}

// set TAG VALUE: sends it and waits for the daemon's announcement of it.
int run_set(const auctl_request &req)
{
    const std::string text = auctl_set_text(req.words[0], req.words[1]);
    const auctl_element *element = auctl_find_tag(req.words[0]);
    if (req.no_wait || !element->announced)
        return send_only(req, text);
    std::string error;
    const int fd = auctl_open_listener(req.ep, error);
    if (fd < 0)
        return auctl_fail(error);
    int status = 0;
    if (!auctl_send_command(fd, req.ep, text, error)) {
        status = auctl_fail(error);
    } else {
        const int confirmed = wait_for_confirmation(fd, req, error);
        if (confirmed < 0)
            status = auctl_fail(error);
        else if (confirmed == 0)
            status = explain_missing_confirmation(fd, req);
    }
    close(fd);
    return status;
}

// Asks the daemon for its state on a socket of its own; then sends the
// command text AFTER, unless it is empty. False with ERROR set when the
// socket cannot be set up or used.
bool ask_state_then(const auctl_request &req, auctl_state &state, const std::string &after,
                    std::string &error)
{
    const int fd = auctl_open_listener(req.ep, error);
    if (fd < 0)
        return false;
    bool ok = auctl_ask_state(fd, req.ep, req.answer_timeout, state, error);
    if (ok && !after.empty())
        ok = auctl_send_command(fd, req.ep, after, error);
    close(fd);
    return ok;
}

// Asks for the state; prints what PRINT makes of it. Exit status 1 when no
// daemon answers or the answer is incomplete.
int run_state_query(const auctl_request &req, std::string (*print)(const auctl_request &,
                                                                    const auctl_state &))
{
    std::string error;
    auctl_state state;
    if (!ask_state_then(req, state, "", error))
        return auctl_fail(error);
    if (auctl_state_empty(state))
        return auctl_fail(no_answer(req));
    const std::string text = print(req, state);
    std::fputs(text.c_str(), stdout);
    if (text.empty() || (req.command == "status" && !auctl_state_complete(state)))
        return auctl_fail("the daemon's answer was incomplete");
    return 0;
}

std::string status_output(const auctl_request &req, const auctl_state &state)
{
    return req.json ? auctl_state_json(state) + "\n" : auctl_state_text(state);
}

// The one element that "auctl record gain" asks for.
std::string element_output(const auctl_request &req, const auctl_state &state)
{
    const std::string *value = auctl_state_value(state, req.words[0]);
    return value ? auctl_state_line(req.words[0], *value) + "\n" : "";
}

// active and exit, which the daemon does not answer: a "state" first shows
// whether a daemon is there. The command is sent either way, so that a
// daemon that does not know "state" is still served.
int run_unanswered(const auctl_request &req)
{
    if (req.no_wait)
        return send_only(req, req.command);
    std::string error;
    auctl_state state;
    if (!ask_state_then(req, state, req.command, error))
        return auctl_fail(error);
    return auctl_state_empty(state) ? auctl_fail(no_answer(req)) : 0;
}

}  // namespace

int auctl_run(const auctl_request &req)
{
    if (req.command == "set")
        return run_set(req);
    if (req.command == "get")
        return run_state_query(req, element_output);
    if (req.command == "status")
        return run_state_query(req, status_output);
    if (req.command == "send")
        return send_only(req, joined(req.words));
    if (req.command == "watch")
        return auctl_run_watch(req);
    if (req.command == "session")
        return auctl_run_session(req);
    if (req.command == "top")
        return auctl_run_top(req);
    return run_unanswered(req);  // "active" and "exit"
}
