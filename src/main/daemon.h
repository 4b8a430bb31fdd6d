// Start-up, signals and the event loop: the daemon's outermost control.
//
// Everything here runs on the daemon's one thread, except exit_handler,
// which also runs as a signal handler and therefore does only
// async-signal-safe work.
#pragma once

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <tcl.h>

// The pid file of the running copy, "PID\n", mode 0644, unless --pid-file
// names another. The running copy holds it open and locked for its whole
// life.
constexpr const char *PID_FILE_PATH = "/var/tmp/nuv_audioctl.pid";

// Makes this process the one running copy, before anything else is touched.
// Ends the process when another copy holds the pid file ("Another copy of
// nuv_audioctl seems to run", status 0), and with "Can't create pid file"
// (status 1) when a process not proven a copy holds it, when it cannot be
// created or written in full, or when what stands at the path is not ours
// to take (not a regular file, a second name of a file, another user's, a
// file that holds something but a pid). A pid file of ours that nobody
// holds is taken over, with one line on standard error when it held a pid.
void pid_file_claim(const char *path = PID_FILE_PATH);

// Makes this process the one copy on the mixer named by its identity
// (mixer_identity), whatever the pid files: ends the process, its pid
// file removed, with "Another copy ..." (status 0) and a line naming the
// running copy's pid, or with a line naming any other holder that may use
// the mixer (status 1). A holder that may not (judged by the mixer's file,
// its device node, nullptr for a mixer without one) is said and left
// aside, and the start goes on. Called once the mixer is open and before
// anything is written to it.
void mixer_claim(const std::string &identity, const struct stat *file);

// Lets the event loop answer later starts' looks at the claim; called once
// the interpreter exists.
void mixer_claim_serve();

// Removes the pid file if this process holds it; 0 when nothing of ours is
// left, -1 with errno when the removal failed. Async-signal-safe.
int pid_file_remove();

// The script command remove_pid_file: pid_file_remove for the scripts'
// "exit" and watchdog, without a child process or a new descriptor.
int pid_file_remove_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]);

// Removes the pid file (only if this process holds it) and ends the process.
// Installed for SIGINT, SIGTERM, SIGQUIT, SIGABRT and SIGBUS. Exit status 0,
// except that SIGABRT and SIGBUS end the process by that signal, so that
// whoever started the daemon sees the crash.
[[noreturn]] void exit_handler(int sig);

// Installs exit_handler for the terminating signals, in the daemon's order.
void install_exit_handlers();

// Notes where the service manager listens ($NOTIFY_SOCKET, systemd's
// Type=notify), before anything is started; without it, service_notify
// does nothing.
void service_notify_prepare();

// Tells the service manager a state ("READY=1" once the control channel is
// open and the start-up announcements are out, "STOPPING=1" at exit): one
// datagram that never waits. Async-signal-safe.
void service_notify(const char *state) noexcept;

// What exit_handler calls, with the signal, once the pid file is gone and
// before the process ends: the daemon's last word to its controller. It
// must do only async-signal-safe work.
void set_exit_farewell(void (*farewell)(int sig) noexcept);

// Gives the interpreter the daemon's single-threaded notifier: file events
// are waited for in the daemon's thread, not handed over from a notifier
// thread, and timers count on the monotonic clock, so that a step of the
// wall clock neither fires nor holds them back. Called once, before the
// interpreter is created. A wait that fails
// for any reason but a signal (a descriptor limit lowered below what is
// watched, say) is reported once and ends the daemon with status 1, its pid
// file removed, rather than leave the loop spinning; so does a file that
// cannot be watched for want of memory.
void notifier_install();

// Forgets every watched file and a pending alert, as after the notifier
// started (for tests: their cases then share one process).
void notifier_reset();

// Lets the event loop write the diagnostics that wait for a slow reader of
// standard error, once it reads again. Called once the notifier is in place.
void watch_log_reader();

// Runs the interpreter's event loop for ever: pending idle callbacks are
// served before the loop blocks for the next file or timer event.
[[noreturn]] void run_event_loop();

// The daemon also defines the C library's signal() (see signals.cpp), so
// that every handler of the process, the Tcl library's own included, gets
// the same restart rule: SA_RESTART for every signal but SIGALRM, which
// interrupts blocking calls.
