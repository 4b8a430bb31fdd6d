// The daemon's event loop.
#include "daemon.h"

#include <tcl.h>
#include <unistd.h>

#include "log.h"

namespace {

// Standard error has room again: the lines that waited go out.
void flush_waiting_lines(ClientData, int)
{
    log_flush();
}

// Standard error is watched only while lines wait for its reader.
void watch_standard_error(bool on)
{
    if (on)
        Tcl_CreateFileHandler(STDERR_FILENO, TCL_WRITABLE, flush_waiting_lines, nullptr);
    else
        Tcl_DeleteFileHandler(STDERR_FILENO);
}

}  // namespace

void watch_log_reader()
{
    log_set_watcher(watch_standard_error);
}

// Idle callbacks (such as background-error reports) run after every event,
// even while datagrams keep coming, before the loop blocks again. Asked for
// idle callbacks alone, Tcl serves them without a turn of the notifier: a
// turn would be one more ppoll after each datagram and each timer run, whose
// events only the blocking call serves anyway.
void run_event_loop()
{
    for (;;) {
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_IDLE_EVENTS))
            Tcl_DoOneEvent(0);
    }
}
