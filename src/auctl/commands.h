// auctl's commands.
#pragma once

#include "args.h"

// Carries out REQ and returns the process's exit status: 0 when it went
// as asked, 1 when no daemon answered or the socket could not be set up or
// used.
int auctl_run(const auctl_request &req);

// The long-running commands, each in a file of its own.
int auctl_run_watch(const auctl_request &req);
int auctl_run_session(const auctl_request &req);
int auctl_run_top(const auctl_request &req);
