// auctl's commands.
#pragma once

#include "args.h"
#include "link.h"

// Carries out REQ and returns the process's exit status: 0 when it went
// as asked, 1 when no daemon answered or the socket could not be set up or
// used.
int auctl_run(const auctl_request &req);

// The long-running commands, each in a file of its own.
int auctl_run_watch(const auctl_request &req);
int auctl_run_session(const auctl_request &req);
int auctl_run_top(const auctl_request &req);

// The message for a daemon that did not answer within REQ's timeout.
std::string auctl_no_answer(const auctl_request &req);

// Carries out the set REQ (absolute or relative) on LINK, all within
// REQ's timeout.
auctl_change_result auctl_run_change(const auctl_link &link, const auctl_request &req);

// Says how the change REQ ended: its element's line on standard output
// when it took (unless quiet), a message on standard error when it did
// not. The exit status: 0 when it took, 1 otherwise.
int auctl_report_change(const auctl_request &req, const auctl_change_result &result);
