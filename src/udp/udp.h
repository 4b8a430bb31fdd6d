// The udp command and its datagram channel type.
#pragma once

#include <tcl.h>

// Registers the udp command in the interpreter. Returns TCL_OK.
extern "C" int Udp_Init(Tcl_Interp *interp);
