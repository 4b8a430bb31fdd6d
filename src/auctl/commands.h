// auctl's commands: sending one command, watching, and a session.
#pragma once

#include "args.h"

// Carries out REQ and returns the process's exit status: 0 when it went
// as asked, 1 when the socket could not be set up or used.
int auctl_run(const auctl_request &req);
