// The command local_address: whether a sender's address is one of this
// host's, without a socket per sender and without remembering senders.
#include "bindings_internal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ctime>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <vector>

namespace {

constexpr time_t INTERFACE_LIST_AGE = 1;  // seconds before a miss reads the list again

// The IPv4 addresses of this host's interfaces (as many as the host has,
// whoever sends), and when they were read.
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

// True when an interface has the address. An address not on the list makes
// the list be read again, at most once a second however many strangers
// send, so that an address added to an interface is soon known.
bool interface_has(in_addr_t address)
{
    auto listed = [&] {
        return std::find(interface_addresses.begin(), interface_addresses.end(), address)
               != interface_addresses.end();
    };
    if (listed())
        return true;
    if (interface_addresses_known
        && monotonic_seconds() - interface_addresses_read < INTERFACE_LIST_AGE)
        return false;
    read_interface_addresses();
    return listed();
}

// The any-address and the loopback network are this host's without a look.
bool is_local(const char *text)
{
    in_addr address;
    if (inet_pton(AF_INET, text, &address) != 1)
        return false;
    const in_addr_t host_order = ntohl(address.s_addr);
    if (host_order == INADDR_ANY || (host_order >> 24) == IN_LOOPBACKNET)
        return true;
    return interface_has(address.s_addr);
}

}  // namespace

// Registers local_address and reads the host's addresses now, while the
// daemon still has a descriptor to spare for the lookup: with every
// descriptor in use later, the list read here still answers.
void local_address_register(Tcl_Interp *interp)
{
    read_interface_addresses();
    Tcl_CreateCommand(interp, "local_address", local_address_cmd, nullptr, nullptr);
}

// local_address ADDRESS: "1" or "0".
int local_address_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 2) {
        Tcl_AppendResult(interp, "usage: ", argv[0], " ADDRESS", nullptr);
        return TCL_ERROR;
    }
    Tcl_AppendResult(interp, is_local(argv[1]) ? "1" : "0", nullptr);
    return TCL_OK;
}
