// The daemon's one way to standard error: the C++ code, the mixer layer and
// the control scripts (through the command "log_line") all write here.
//
// A line is said whole, escaped as visible_text prints text (visible.h:
// control characters and bytes of no well-formed UTF-8 as \xNN), and
// never with a write that could wait: a standard error whose reader stalls
// (a pipe nobody drains, a stopped terminal, one read a little at a time,
// a hung logger) must not stop the daemon from answering, ending or
// watching its controller. A line that cannot be written now waits in a small queue,
// written once the reader takes it; when the queue is full, lines are
// dropped and counted, and the count is said once the queue has drained.
// A line that cannot be written at all (a full disk, a reader that has
// gone) is lost, and so is one there is no memory for (counted as dropped).
// Every function keeps errno; saying and flushing throw nothing, since
// they run inside Tcl callbacks.
#pragma once

#include <cstddef>

// Says one line of the daemon's own: "nuv_audioctl: " and the formatted text.
void log_say(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Says one formatted line without the prefix: the lines whose wording
// operators already match ("error getting volume for microphone"), and the
// scripts' lines, which carry their own.
void log_line(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));

// The event loop's part: the funnel asks it to call log_flush when standard
// error becomes writable (watch(true)) and to stop (watch(false)).
void log_set_watcher(void (*watch)(bool on));

// Writes what the queue holds, as far as the reader takes it now.
void log_flush() noexcept;

// Lines now waiting in the queue, and lines dropped since the count was last
// said (for tests).
std::size_t log_queued();
std::size_t log_dropped();

// Forgets the queue, the count and the watcher, and closes the funnel's own
// descriptor of standard error's file (for tests).
void log_reset();
