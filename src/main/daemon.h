// Start-up, signals and the event loop: the daemon's outermost control.
//
// Everything here runs on the daemon's one thread, except exit_handler,
// which also runs as a signal handler and therefore does only
// async-signal-safe work.
#pragma once

#include <csignal>

// The pid file that marks a running copy. The start-up script writes it;
// exit_handler, "exit" and the watchdog remove it.
constexpr const char *PID_FILE_PATH = "/var/tmp/nuv_audioctl.pid";

// Removes the pid file and ends the process. Installed for SIGINT, SIGTERM,
// SIGQUIT, SIGABRT and SIGBUS, and called with 0 by the mixer layer when
// there is no mixer device. Exit status 0, except that SIGABRT and SIGBUS
// end the process by that signal, so that whoever started the daemon sees
// the crash.
[[noreturn]] void exit_handler(int sig);

// Installs exit_handler for the terminating signals, in the daemon's order.
void install_exit_handlers();

// Gives the interpreter the daemon's single-threaded notifier: file events
// are waited for in the daemon's thread, not handed over from a notifier
// thread. Called once, before the interpreter is created.
void notifier_install();

// Runs the interpreter's event loop for ever: pending idle callbacks are
// served before the loop blocks for the next file or timer event.
[[noreturn]] void run_event_loop();

// The daemon also defines the C library's signal() (see signals.cpp), so
// that every handler of the process, the Tcl library's own included, gets
// the same restart rule: SA_RESTART for every signal but SIGALRM, which
// interrupts blocking calls.
