// PLACEHOLDER until the udp channel lands.
#include "udp.h"
extern "C" int Udp_Init(Tcl_Interp *) { return TCL_OK; }
