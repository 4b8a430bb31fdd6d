// The udp command and its datagram channel type.
#pragma once

#include <tcl.h>

// Registers the udp command in the interpreter. Returns TCL_OK.
int udp_init(Tcl_Interp *interp);

// True when the channel is one that udp created.
bool udp_is_channel(Tcl_Channel chan);

// Reads the next datagram waiting on a udp channel whole, appending it to
// *datagram as the bytes that came, past the I/O layer's buffers, line ends
// and encoding: for a reader that takes every datagram of the channel this
// way, and never gets or reads it. Never waits. Returns 1 when a datagram
// was read, 0 when none was waiting (or a screening channel dropped what
// came), -1 when the read failed: Tcl_GetErrno tells why, and a datagram too
// long for the channel's buffer size is gone, with the channel's error
// (Tcl_GetChannelError) saying so. Datagrams that wait together are taken
// off the socket at once, and the channel's readable handlers are called
// once for each in the same event: a handler that reads one datagram per
// call reads them all, and none waits for the next datagram to come.
int udp_read_datagram(Tcl_Channel chan, Tcl_DString *datagram);
