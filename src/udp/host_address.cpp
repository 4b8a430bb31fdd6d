// This host's IPv4 addresses, read from its interfaces.
#include "host_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <ifaddrs.h>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr time_t INTERFACE_LIST_AGE = 1;  // seconds before a miss reads the list again

std::vector<in_addr_t> interface_addresses;  // as many as the host has, whoever sends
time_t interface_addresses_read = 0;         // when the list was last read, monotonic seconds
bool interface_addresses_known = false;      // a read has succeeded

// Seconds on a clock that no one sets back.
time_t monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Frees the list getifaddrs made, on every path.
struct InterfaceListFree {
    void operator()(ifaddrs *list) const { freeifaddrs(list); }
};

// The IPv4 addresses of the interfaces now; false when they cannot be read
// (getifaddrs failed, or no memory for the list).
bool read_interfaces(std::vector<in_addr_t> &addresses)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    const std::unique_ptr<ifaddrs, InterfaceListFree> owned(list);
    try {
        for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next)
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
                addresses.push_back(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// True when an interface has the address, as last read.
bool listed(in_addr_t address)
{
    return std::find(interface_addresses.begin(), interface_addresses.end(), address)
           != interface_addresses.end();
}

}  // namespace

// On failure the old list stays: the sender check runs in the channel's
// callbacks, so nothing may be thrown from here into Tcl's C frames.
void host_address_read() noexcept
{
    interface_addresses_read = monotonic_seconds();
    std::vector<in_addr_t> addresses;
    if (!read_interfaces(addresses))
        return;
    interface_addresses.swap(addresses);
    interface_addresses_known = true;
}

// The any-address and the loopback network are this host's without a look.
bool host_has_address(in_addr address) noexcept
{
    const in_addr_t host_order = ntohl(address.s_addr);
    if (host_order == INADDR_ANY || (host_order >> 24) == IN_LOOPBACKNET)
        return true;
    if (listed(address.s_addr))
        return true;
    if (interface_addresses_known && monotonic_seconds() - interface_addresses_read < INTERFACE_LIST_AGE)
        return false;
    host_address_read();
    return listed(address.s_addr);
}
