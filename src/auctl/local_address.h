// Whether a datagram's sender is this host. The daemon's datagrams go out
// with TTL 0 and never leave the host, so an announcement from any other
// address is forged, and auctl takes none.
#pragma once

#include <netinet/in.h>

// True when ADDRESS is one of this host's: the any-address, the loopback
// network, or an address of one of its interfaces.
bool auctl_is_local_address(in_addr address);
