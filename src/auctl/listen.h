// What the long-running commands (watch, session, top) share: the
// listening socket with Ctrl-C caught, printing announcements as they
// come, and the daemon's state shown first.
#pragma once

#include <csignal>
#include <string>

#include "args.h"
#include "state.h"

// Set by SIGINT and SIGTERM once auctl_open_listening has caught them.
extern volatile std::sig_atomic_t auctl_stop_requested;

// How often the daemon is told that its controller is there: well inside
// its 20 s and 30 s watchdog periods.
constexpr double AUCTL_ACTIVE_PERIOD = 10.0;

// The socket of watch, session and top, with SIGINT and SIGTERM caught;
// -1 after a message on standard error when the group cannot be joined.
int auctl_open_listening(const AuctlRequest &req);

// Prints "auctl: MESSAGE" on standard error, its control characters made
// visible (auctl_visible); returns 1, the status of a failure.
int auctl_fail(const std::string &message);

// Flushes standard output. False when it could not be written (a full
// disk, a closed pipe), after saying so on standard error, once.
bool auctl_output_ok();

// What watch, session and top have shown of the four elements: the daemon
// announces an element again whenever anyone asks for its state, so by
// default only a value that differs from the one shown last is shown, as
// other mixer programs' watching modes show changes; --all shows them all.
// Whatever is none of the four elements is never shown.
struct AuctlView {
    bool all = false;    // --all: every announcement of the four elements
    AuctlState shown;   // the value shown last of each element
};

// True when ANN is to be shown; it is then taken as shown.
bool auctl_view_take(AuctlView &view, const AuctlAnnouncement &ann);

// Takes ANN as shown without showing it (a session's own answer, printed
// otherwise).
void auctl_view_mark(AuctlView &view, const AuctlAnnouncement &ann);

// Prints one announcement on standard output as watch does, plain or JSON,
// and flushes it. False when it could not be written (auctl_output_ok).
bool auctl_print_announcement(const AuctlAnnouncement &ann, bool json);

// Reads one datagram from FD and prints it when it is an announcement that
// VIEW shows. False with ERROR set on a socket error, or with ERROR empty
// when standard output could not be written (already said); ANN and GOT
// tell whether an announcement came, PRINTED whether it was shown.
bool auctl_print_one_datagram(int fd, bool json, AuctlView &view, AuctlAnnouncement &ann,
                              bool &got, bool &printed, std::string &error);

// The first answer to "state": until each announced element has come once,
// announcements count as the state shown first, not as changes.
struct AuctlStatePhase {
    AuctlState seen;
    bool over = false;
};

// Takes an announcement into the phase; true when it belonged to the state.
bool auctl_state_phase_take(AuctlStatePhase &phase, const AuctlAnnouncement &ann);

// Ends the phase at its deadline; says so on standard error when no daemon
// answered at all.
void auctl_state_phase_end(AuctlStatePhase &phase);
