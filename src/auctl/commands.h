// auctl's commands.
#pragma once

#include "args.h"
#include "link.h"
#include "state.h"

// Carries out REQ and returns the process's exit status: 0 when it went
// as asked, 1 when no daemon answered or the socket could not be set up or
// used.
int auctl_run(const AuctlRequest &req);

// The long-running commands, each in a file of its own.
int auctl_run_watch(const AuctlRequest &req);
int auctl_run_session(const AuctlRequest &req);
int auctl_run_top(const AuctlRequest &req);

// The message for a daemon that did not answer within REQ's timeout.
std::string auctl_no_answer(const AuctlRequest &req);

// One element's line as status prints it, "record gain  40", or with -n
// the bare value; with its line end.
std::string auctl_element_line(const AuctlRequest &req, const std::string &tag,
                               const std::string &value);

// What status or get (REQ) prints for STATE: lines, bare values (-n) or
// one JSON object; empty when the element asked for is not known.
std::string auctl_query_output(const AuctlRequest &req, const AuctlState &state);

// Says REQ's note on standard error (a value beyond 100 taken as 100), if any.
void auctl_say_note(const AuctlRequest &req);

// The command text of the set REQ: "set TAG VALUE", or "add TAG N".
std::string auctl_change_text(const AuctlRequest &req);

// Carries out the set REQ (absolute or relative) on LINK, all within
// REQ's timeout.
AuctlChangeResult auctl_run_change(const AuctlLink &link, const AuctlRequest &req);

// Says how the change REQ ended: the lines of what the daemon announced
// for it on standard output when it took (unless quiet), a message on standard error when it did
// not. The exit status: 0 when it took, 1 otherwise.
int auctl_report_change(const AuctlRequest &req, const AuctlChangeResult &result);
