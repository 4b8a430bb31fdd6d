// The diagnostics funnel for the control scripts.
#pragma once

#include <tcl.h>

// Creates the command "log_line TEXT", which says one line of a script
// through the funnel (log.h): escaped, and never with a write that waits.
void log_register(Tcl_Interp *interp);
