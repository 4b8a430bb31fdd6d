// nuv_audioctl: the process entry point.
#include "daemon.h"

#include <tcl.h>

#include "bindings.h"
#include "udp.h"

// The command line is ignored: the daemon has no options.
int main()
{
    install_exit_handlers();
    notifier_install();
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Udp_Init(interp) == TCL_ERROR)
        return 1;
    if (audio_app_init(interp) == TCL_ERROR)
        return 1;
    run_event_loop();
}
