// PLACEHOLDER until the bindings land.
#include "bindings.h"
#include "mixer.h"
Tcl_Interp *main_interp = nullptr;
int audio_app_init(Tcl_Interp *interp) { main_interp = interp; audio_get_port(); return TCL_OK; }
