// Telling this host's addresses from the others. The same rule as the
// daemon's check on the senders of commands (src/bindings/local_address.cpp),
// written again here, since auctl does not link the daemon's bindings.
#include "local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

constexpr time_t INTERFACE_LIST_AGE = 1;  // seconds before a miss reads the list again

// The IPv4 addresses of this host's interfaces, and when they were read.
std::vector<in_addr_t> interface_addresses;
time_t interface_addresses_read = 0;
bool interface_addresses_known = false;

// Seconds on a clock that no one sets back.
time_t monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// Reads the interfaces' IPv4 addresses; on failure the old list stays.
void read_interface_addresses()
{
    ifaddrs *list = nullptr;
    interface_addresses_read = monotonic_seconds();
    if (getifaddrs(&list) != 0)
        return;
    interface_addresses.clear();
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next)
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
            interface_addresses.push_back(
                reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
    interface_addresses_known = true;
}

// True when an interface has the address. A miss reads the list again, at
// most once a second however many strangers send, so that an address added
// to an interface while auctl runs is soon known.
bool interface_has(in_addr_t address)
{
    auto listed = [&] {
        return std::find(interface_addresses.begin(), interface_addresses.end(), address) !=
               interface_addresses.end();
    };
    if (listed())
        return true;
    if (interface_addresses_known &&
        monotonic_seconds() - interface_addresses_read < INTERFACE_LIST_AGE)
        return false;
    read_interface_addresses();
    return listed();
}

}  // namespace

bool auctl_is_local_address(in_addr address)
{
    const in_addr_t host_order = ntohl(address.s_addr);
    if (host_order == INADDR_ANY || (host_order >> 24) == IN_LOOPBACKNET)
        return true;
    return interface_has(address.s_addr);
}
