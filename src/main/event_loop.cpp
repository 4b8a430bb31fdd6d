// The daemon's event loop.
#include "daemon.h"

#include <tcl.h>
#include <unistd.h>

#include "log.h"

namespace {

// Standard error has room again: the lines that waited go out.
void flush_waiting_lines(ClientData, int) noexcept
{
    log_flush();
}

// Standard error is watched only while lines wait for its reader.
void watch_standard_error(bool on) noexcept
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

void run_event_loop()
{
    for (;;) {
        // Serve idle callbacks (such as background-error reports) before
        // the next datagram or timer, so a busy socket cannot hold them back
        // for ever. Idle events alone are served without asking the kernel
        // for anything: any other flag would cost a poll of every watched
        // descriptor, twice per command.
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_IDLE_EVENTS))
            Tcl_DoOneEvent(0);
    }
}
