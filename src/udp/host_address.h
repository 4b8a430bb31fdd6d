// Whether an IPv4 address is this host's: the rule by which the daemon takes
// commands and auctl takes announcements. Their datagrams go out with TTL 0
// and never leave the host, so anything from another address is forged.
//
// No socket is used per question and no sender is remembered: memory holds
// the host's own interface addresses only, however many strangers send.
// Plain functions on one list, for one thread; they throw nothing (the
// daemon calls them from the udp channel's callbacks), and a list that
// cannot be read, for want of memory too, leaves the old one.
#pragma once

#include <netinet/in.h>

// Reads this host's interface addresses now; a caller that may run out of
// descriptors later reads them while it still has one to spare.
void host_address_read() noexcept;

// True when the address is the any-address, on the loopback network, or an
// address of one of this host's interfaces. An address not on the list has
// the list read again, at most once a second, so that an address added to
// an interface later (a late DHCP lease) is soon known.
bool host_has_address(in_addr address) noexcept;
