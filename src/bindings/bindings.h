// Script bindings: the control channel's reader, the arrays record, play
// and monitor and their traces, applying a value (audio_set, audio_step),
// the state publisher and the script commands ports, audio_state,
// audio_announce_on and Tcl_SetSockBuffer.
//
// Everything here runs on the daemon's one thread: at start-up and inside
// the event loop (traces, commands, the publisher's timer).
#pragma once

#include <tcl.h>

extern Tcl_Interp *main_interp;  // the daemon's one interpreter, set by audio_app_init

// Publishes the mixer state, registers the commands and traces and
// evaluates the three control scripts. Returns TCL_OK.
int audio_app_init(Tcl_Interp *interp);

// Says on the control group that a terminating signal ends the daemon
// ("*/au_ctrl/* ended PID signal SIGTERM") for SIGINT, SIGTERM and SIGQUIT;
// nothing for another signal or before the control channel is open.
// Async-signal-safe: exit_handler calls it.
void bindings_signal_farewell(int sig) noexcept;
