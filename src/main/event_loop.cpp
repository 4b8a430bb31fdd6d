// The daemon's event loop.
#include "daemon.h"

#include <tcl.h>

void run_event_loop()
{
    for (;;) {
        // Serve idle callbacks (such as background-error reports) before
        // blocking for the next datagram or timer.
        if (!Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_WINDOW_EVENTS | TCL_IDLE_EVENTS))
            Tcl_DoOneEvent(0);
    }
}
