// The commands that send one thing and, unless told not to, wait for the
// daemon's answer: set (and its plain-word forms), get, status, active,
// exit, send. Diagnostics go to standard error, results to standard output.
#include "commands.h"

#include <unistd.h>

#include <cstdio>

#include "link.h"
#include "listen.h"
#include "output.h"
#include "datagram.h"
#include "socket.h"
#include "state.h"
#include "values.h"

namespace {

// Sends one command text from a socket that does not listen.
int send_only(const AuctlRequest &req, const std::string &text)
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

// set TAG VALUE: sends it and waits for the daemon's announcement of it.
int run_set(const AuctlRequest &req)
{
    auctl_say_note(req);
    const AuctlElement *element = auctl_find_tag(req.words[0]);
    if (req.no_wait || !element->announced)
        return send_only(req, auctl_change_text(req));
    std::string error;
    const int fd = auctl_open_listener(req.ep, error);
    if (fd < 0)
        return auctl_fail(error);
    const int status = auctl_report_change(req, auctl_run_change({fd, req.ep, {}, {}}, req));
    close(fd);
    return status;
}

// Asks the daemon for its state on a socket of its own; then sends the
// command text AFTER, unless it is empty. False with ERROR set when the
// socket cannot be set up or used.
bool ask_state_then(const AuctlRequest &req, AuctlState &state, const std::string &after,
                    std::string &error)
{
    const int fd = auctl_open_listener(req.ep, error);
    if (fd < 0)
        return false;
    bool ok = auctl_ask_state({fd, req.ep, {}, {}}, auctl_seconds_from_now(req.answer_timeout),
                              state, error);
    if (ok && !after.empty())
        ok = auctl_send_command(fd, req.ep, after, error);
    close(fd);
    return ok;
}

// Asks for the state; prints what auctl_query_output makes of it. Exit
// status 1 when no daemon answers or the answer is incomplete.
int run_state_query(const AuctlRequest &req)
{
    std::string error;
    AuctlState state;
    if (!ask_state_then(req, state, "", error))
        return auctl_fail(error);
    if (auctl_state_empty(state))
        return auctl_fail(auctl_no_answer(req));
    const std::string text = auctl_query_output(req, state);
    std::fputs(text.c_str(), stdout);
    if (text.empty() || (req.command == "status" && !auctl_state_complete(state)))
        return auctl_fail("the daemon's answer was incomplete");
    return 0;
}

std::string status_output(const AuctlRequest &req, const AuctlState &state)
{
    if (req.json)
        return auctl_state_json(state) + "\n";
    if (!req.value_only)
        return auctl_state_text(state);
    std::string text;
    for (const char *tag : auctl_state_tags())
        if (const std::string *value = auctl_state_value(state, tag))
            text += auctl_element_line(req, tag, *value);
    return text;
}

// The one element that "auctl record gain" asks for.
std::string element_output(const AuctlRequest &req, const AuctlState &state)
{
    const std::string *value = auctl_state_value(state, req.words[0]);
    return value ? auctl_element_line(req, req.words[0], *value) : "";
}

// active and exit, which the daemon does not answer: a "state" first shows
// whether a daemon is there. The command is sent either way, so that a
// daemon that does not know "state" is still served.
int run_unanswered(const AuctlRequest &req)
{
    if (req.no_wait)
        return send_only(req, req.command);
    std::string error;
    AuctlState state;
    if (!ask_state_then(req, state, req.command, error))
        return auctl_fail(error);
    return auctl_state_empty(state) ? auctl_fail(auctl_no_answer(req)) : 0;
}

}  // namespace

std::string auctl_no_answer(const AuctlRequest &req)
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", req.answer_timeout);
    return std::string("no daemon answered within ") + seconds +
           " s (is nuv_audioctl running on this host, on " + auctl_endpoint_text(req.ep) + "?)";
}

std::string auctl_element_line(const AuctlRequest &req, const std::string &tag,
                               const std::string &value)
{
    return (req.value_only ? auctl_visible(value) : auctl_state_line(tag, value)) + "\n";
}

void auctl_say_note(const AuctlRequest &req)
{
    if (!req.note.empty())
        auctl_fail(req.note);
}

std::string auctl_change_text(const AuctlRequest &req)
{
    return req.relative ? auctl_add_text(req.words[0], req.words[1])
                        : auctl_set_text(req.words[0], req.words[1]);
}

AuctlChangeResult auctl_run_change(const AuctlLink &link, const AuctlRequest &req)
{
    return auctl_change(link, req.words[0], req.words[1], req.relative,
                        auctl_seconds_from_now(req.answer_timeout));
}

int auctl_report_change(const AuctlRequest &req, const AuctlChangeResult &result)
{
    const std::string &tag = req.words[0];
    const std::string name = auctl_element_name(*auctl_find_tag(tag));
    const std::string asked = name + " " + req.words[2];
    // What the daemon announced for the change: all of a change it took, the
    // port of a port change whose remembered gain it refused.
    if (!req.quiet)
        for (const AuctlAnnouncement &ann : result.answer)
            std::fputs(auctl_element_line(req, ann.element, ann.value).c_str(), stdout);
    switch (result.outcome) {
    case AuctlOutcome::taken:
        return auctl_output_ok() ? 0 : 1;
    case AuctlOutcome::not_taken:
        return auctl_fail("the daemon did not take " + asked + "; " + name + " is " +
                          auctl_visible(result.now) +
                          (req.relative ? " (a daemon without the command word \"add\" ignores "
                                          "a change such as " + req.words[2] +
                                          "; otherwise its standard error says why)"
                                        : " (its standard error says why)"));
    case AuctlOutcome::refused:
        return auctl_fail("the daemon refused " + asked + ": " + auctl_visible(result.reason));
    case AuctlOutcome::unread:
        return auctl_fail("the daemon could not read " + name + " back from the mixer after " +
                          asked + " (it announced -1; its standard error says why)");
    case AuctlOutcome::no_answer:
        return auctl_fail(auctl_no_answer(req));
    case AuctlOutcome::failed:
        break;
    }
    return auctl_fail(result.error);
}

int auctl_run(const AuctlRequest &req)
{
    if (req.command == "set")
        return run_set(req);
    if (req.command == "get")
        return run_state_query(req);
    if (req.command == "status")
        return run_state_query(req);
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

std::string auctl_query_output(const AuctlRequest &req, const AuctlState &state)
{
    return req.command == "get" ? element_output(req, state) : status_output(req, state);
}
