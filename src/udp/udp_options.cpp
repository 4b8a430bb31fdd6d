// The udp channel's options: destination, last sender, multicast and broadcast settings.
#include "udp_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_address.h"

namespace {

constexpr const char *UDP_MULTICAST_ONLY = "valid only for multicast sockets";

// Changes the socket's membership of a group given as dotted text.
int udp_change_membership(int fd, const char *group, int option)
{
    struct ip_mreq request;
    std::memset(&request, 0, sizeof request);
    request.imr_multiaddr.s_addr = inet_addr(group);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request);
}

// The dotted form of the channel's destination address.
const char *udp_dest_group(const UdpState *state)
{
    return inet_ntoa(state->dest_addr.sin_addr);
}

// Appends a fixed text and the text for the current errno, when there is an interpreter.
int udp_posix_failure(Tcl_Interp *interp, const char *text)
{
    if (interp != nullptr)
        Tcl_AppendResult(interp, text, Tcl_PosixError(interp), UDP_END_OF_ARGS);
    return TCL_ERROR;
}

// Leaves the message for a multicast option on a channel that sends elsewhere.
int udp_not_multicast(Tcl_Interp *interp)
{
    if (interp != nullptr)
        Tcl_AppendResult(interp, UDP_MULTICAST_ONLY, UDP_END_OF_ARGS);
    return TCL_ERROR;
}

// Refuses a value the option can't take, saying what it takes. errno is EINVAL, as
// Tcl_BadChannelOption leaves it, for a caller that gave no interpreter.
int udp_bad_value(Tcl_Interp *interp, const char *option, const char *value, const char *rule)
{
    Tcl_SetErrno(EINVAL);
    if (interp != nullptr)
        Tcl_AppendResult(interp, "bad value \"", value, "\" for ", option, ": ", rule,
                         UDP_END_OF_ARGS);
    return TCL_ERROR;
}

// Reads a whole decimal number from low to high: digits only, so that no sign, blank,
// base prefix or trailing text is taken, and a leading zero is no octal mark.
bool udp_whole_number(const char *text, long low, long high, int *value_out)
{
    if (*text == '\0')
        return false;
    long value = 0;
    for (const char *digit = text; *digit != '\0'; digit++) {
        if (*digit < '0' || *digit > '9')
            return false;
        value = value * 10 + (*digit - '0');
        if (value > high)
            return false;
    }
    if (value < low)
        return false;
    *value_out = static_cast<int>(value);
    return true;
}

// Reads a boolean option value; Tcl_GetBoolean leaves its message on failure.
bool udp_boolean_value(Tcl_Interp *interp, const char *value, int *flag_out)
{
    return Tcl_GetBoolean(interp, value, flag_out) == TCL_OK;
}

// Resolves an address for -toaddr. A blank or control character is refused first:
// inet_aton takes "127.0.0.1 junk" for 127.0.0.1, and no host name holds one.
bool udp_to_address(const char *value, struct sockaddr_in *addr)
{
    for (const char *byte = value; *byte != '\0'; byte++)
        if (static_cast<unsigned char>(*byte) <= ' ' || *byte == '\x7f')
            return false;
    return udp_socket_address(addr, value, 0) != 0;
}

// Sets the destination port; port 0 is refused, since nothing can be sent to it.
int udp_set_to_port(UdpState *state, Tcl_Interp *interp, const char *value)
{
    int port;
    if (!udp_whole_number(value, 1, 65535, &port))
        return udp_bad_value(interp, "-toport", value, "must be a whole number from 1 to 65535");
    state->dest_addr.sin_port = htons(static_cast<uint16_t>(port));
    return TCL_OK;
}

// Moves the destination to a new address, leaving the old group and joining a new one.
// The address is resolved first, so one that doesn't resolve changes nothing.
int udp_set_to_addr(UdpState *state, Tcl_Interp *interp, const char *value)
{
    struct sockaddr_in resolved;
    if (!udp_to_address(value, &resolved))
        return udp_bad_value(interp, "-toaddr", value,
                           "must be an IPv4 address or a host name that resolves to one");
    if (udp_is_multicast(state)) {
        if (udp_leave_group(state->fd, udp_dest_group(state)) < 0)
            return udp_posix_failure(interp, "could not leave multicast group: ");
        state->member = 0;
    }
    state->dest_addr.sin_addr = resolved.sin_addr;
    if (!udp_is_multicast(state))
        return TCL_OK;
    if (udp_join_group(state->fd, udp_dest_group(state)) < 0)
        return udp_posix_failure(interp, "could not join multicast group: ");
    state->member = 1;
    return TCL_OK;
}

// Sets a one-byte multicast setting of the socket.
int udp_set_multicast_byte(UdpState *state, Tcl_Interp *interp, int option, int value,
                        const char *failure)
{
    unsigned char byte = static_cast<unsigned char>(value);
    if (setsockopt(state->fd, IPPROTO_IP, option, &byte, sizeof byte) < 0)
        return udp_posix_failure(interp, failure);
    return TCL_OK;
}

// Sets the time-to-live of multicast datagrams, which the socket keeps in one byte.
int udp_set_ttl(UdpState *state, Tcl_Interp *interp, const char *value)
{
    int ttl;
    if (!udp_whole_number(value, 0, 255, &ttl))
        return udp_bad_value(interp, "-ttl", value, "must be a whole number from 0 to 255");
    return udp_set_multicast_byte(state, interp, IP_MULTICAST_TTL, ttl, "could not change ttl: ");
}

// Sets whether the channel hears its own multicast datagrams.
int udp_set_loopback(UdpState *state, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!udp_boolean_value(interp, value, &flag))
        return TCL_ERROR;
    return udp_set_multicast_byte(state, interp, IP_MULTICAST_LOOP, flag,
                               "could not change loopback: ");
}

// Joins or leaves the destination's group.
int udp_set_member(UdpState *state, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!udp_boolean_value(interp, value, &flag))
        return TCL_ERROR;
    if (flag == state->member)
        return TCL_OK;
    if (flag) {
        if (udp_join_group(state->fd, udp_dest_group(state)) < 0)
            return udp_posix_failure(interp, "could not join multicast group: ");
    } else if (udp_leave_group(state->fd, udp_dest_group(state)) < 0) {
        return udp_posix_failure(interp, "could not leave multicast group: ");
    }
    state->member = flag;
    return TCL_OK;
}

// Allows or forbids sending to broadcast addresses.
int udp_set_broadcast(UdpState *state, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!udp_boolean_value(interp, value, &flag))
        return TCL_ERROR;
    if (setsockopt(state->fd, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag) < 0)
        return udp_posix_failure(interp, "could not change broadcast: ");
    return TCL_OK;
}

// Drops, or lets through, datagrams from other hosts before the reader sees
// them. The host's addresses are read now, while the process still has a
// descriptor to spare for the lookup: with every descriptor in use later,
// the list read here still answers.
int udp_set_local_only(UdpState *state, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!udp_boolean_value(interp, value, &flag))
        return TCL_ERROR;
    if (flag)
        host_address_read();
    state->local_only = flag;
    return TCL_OK;
}

// Starts remembering what the channel sends, with the port it sends from, so
// that its own datagrams looped back to it are dropped before the reader sees
// them; or stops.
int udp_start_dropping_echoes(UdpState *state, Tcl_Interp *interp)
{
    struct sockaddr_in bound;
    socklen_t length = sizeof bound;
    if (getsockname(state->fd, reinterpret_cast<struct sockaddr *>(&bound), &length) < 0)
        return udp_posix_failure(interp, "could not change dropechoes: ");
    auto *echoes = static_cast<UdpEchoes *>(attemptckalloc(sizeof(UdpEchoes)));
    if (echoes == nullptr) {
        Tcl_SetErrno(ENOMEM);
        return udp_posix_failure(interp, "could not change dropechoes: ");
    }
    echoes->first = 0;
    echoes->count = 0;
    state->own_port = bound.sin_port;
    state->echoes = echoes;
    return TCL_OK;
}

// Drops, or lets through, the channel's own datagrams looped back to it.
int udp_set_drop_echoes(UdpState *state, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!udp_boolean_value(interp, value, &flag))
        return TCL_ERROR;
    if (flag && state->echoes == nullptr)
        return udp_start_dropping_echoes(state, interp);
    if (!flag && state->echoes != nullptr) {
        ckfree(state->echoes);
        state->echoes = nullptr;
    }
    return TCL_OK;
}

// Appends a number formatted as given, as one list element.
void udp_append_number(Tcl_DString *ds, const char *format, unsigned value)
{
    char text[TCL_INTEGER_SPACE];
    std::snprintf(text, sizeof text, format, value);
    Tcl_DStringAppendElement(ds, text);
}

// Appends a one-byte socket option's value; a socket that refuses to tell is an
// error ("could not retrieve WHAT: REASON"), never a value.
int udp_append_socket_byte(int fd, int level, int option, const char *format, const char *failure,
                        Tcl_Interp *interp, Tcl_DString *ds)
{
    unsigned char byte = 0;
    socklen_t length = sizeof byte;
    if (getsockopt(fd, level, option, &byte, &length) < 0)
        return udp_posix_failure(interp, failure);
    udp_append_number(ds, format, byte);
    return TCL_OK;
}

// The options in the order a full listing gives them.
enum class UdpOption {
    TO_PORT, TO_ADDR, FROM_PORT, FROM_ADDR, TTL, LOOPBACK, MEMBER, BROADCAST, LOCAL_ONLY, DROP_ECHOES
};

// Sets one option from its value text; TCL_OK or TCL_ERROR with the message in interp.
using UdpSetter = int (*)(UdpState *, Tcl_Interp *, const char *);

struct UdpOptionEntry {
    const char *name;   // as fconfigure takes it
    UdpOption option;   // what udp_append_value reads
    UdpSetter setter;   // nullptr for an option that can only be read
    bool multicast_only; // skipped, and refused, on a channel that doesn't send to a group
};

constexpr UdpOptionEntry udp_options[] = {
    {"-toport", UdpOption::TO_PORT, udp_set_to_port, false},
    {"-toaddr", UdpOption::TO_ADDR, udp_set_to_addr, false},
    {"-fromport", UdpOption::FROM_PORT, nullptr, false},
    {"-fromaddr", UdpOption::FROM_ADDR, nullptr, false},
    {"-ttl", UdpOption::TTL, udp_set_ttl, true},
    {"-loopback", UdpOption::LOOPBACK, udp_set_loopback, true},
    {"-member", UdpOption::MEMBER, udp_set_member, true},
    {"-broadcast", UdpOption::BROADCAST, udp_set_broadcast, false},
    {"-localonly", UdpOption::LOCAL_ONLY, udp_set_local_only, false},
    {"-dropechoes", UdpOption::DROP_ECHOES, udp_set_drop_echoes, false},
};

// The entry of an option named exactly so, or nullptr.
const UdpOptionEntry *udp_find_option(const char *name)
{
    for (const UdpOptionEntry &entry : udp_options)
        if (std::strcmp(name, entry.name) == 0)
            return &entry;
    return nullptr;
}

// Ends an unknown option as every channel driver does, naming the channel's own
// options after the I/O layer's: those that apply to it now, only the settable
// ones for a setting. The names are gathered in Tcl's memory, as everything the
// driver allocates: nothing is thrown from here into the I/O layer.
int udp_bad_option(const UdpState *state, Tcl_Interp *interp, const char *name, bool setting)
{
    bool multicast = udp_is_multicast(state);
    Tcl_DString names;
    Tcl_DStringInit(&names);
    for (const UdpOptionEntry &entry : udp_options) {
        if ((entry.multicast_only && !multicast) || (setting && entry.setter == nullptr))
            continue;
        if (Tcl_DStringLength(&names) > 0)
            Tcl_DStringAppend(&names, " ", 1);
        Tcl_DStringAppend(&names, entry.name + 1, -1);
    }
    int result = Tcl_BadChannelOption(interp, name, Tcl_DStringValue(&names));
    Tcl_DStringFree(&names);
    return result;
}

// Appends one option's value; TCL_ERROR when a socket option couldn't be read.
int udp_append_value(const UdpState *state, UdpOption option, Tcl_Interp *interp,
                   Tcl_DString *ds)
{
    switch (option) {
    case UdpOption::TO_PORT:
        udp_append_number(ds, "%u", ntohs(state->dest_addr.sin_port));
        break;
    case UdpOption::TO_ADDR:
        Tcl_DStringAppendElement(ds, inet_ntoa(state->dest_addr.sin_addr));
        break;
    case UdpOption::FROM_PORT:
        udp_append_number(ds, "%u", ntohs(state->from_addr.sin_port));
        break;
    case UdpOption::FROM_ADDR:
        Tcl_DStringAppendElement(ds, inet_ntoa(state->from_addr.sin_addr));
        break;
    case UdpOption::TTL:
        return udp_append_socket_byte(state->fd, IPPROTO_IP, IP_MULTICAST_TTL, "%u",
                                   "could not retrieve ttl: ", interp, ds);
    case UdpOption::LOOPBACK:
        return udp_append_socket_byte(state->fd, IPPROTO_IP, IP_MULTICAST_LOOP, "%u",
                                   "could not retrieve loopback: ", interp, ds);
    case UdpOption::MEMBER:
        udp_append_number(ds, "%u", static_cast<unsigned>(state->member));
        break;
    case UdpOption::BROADCAST:
        // One byte of the int option is enough: the kernel stores 0 or 1.
        return udp_append_socket_byte(state->fd, SOL_SOCKET, SO_BROADCAST, "%u",
                                   "could not retrieve broadcast: ", interp, ds);
    case UdpOption::LOCAL_ONLY:
        udp_append_number(ds, "%u", static_cast<unsigned>(state->local_only));
        break;
    case UdpOption::DROP_ECHOES:
        udp_append_number(ds, "%u", state->echoes != nullptr ? 1u : 0u);
        break;
    }
    return TCL_OK;
}

// Lists every option that applies to the channel, as name and value pairs.
int udp_list_options(const UdpState *state, Tcl_Interp *interp, Tcl_DString *ds)
{
    bool multicast = udp_is_multicast(state);
    for (const UdpOptionEntry &entry : udp_options) {
        if (entry.multicast_only && !multicast)
            continue;
        Tcl_DStringAppendElement(ds, entry.name);
        if (udp_append_value(state, entry.option, interp, ds) != TCL_OK)
            return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

// Tells whether the channel's destination is a multicast group.
int udp_is_multicast(const UdpState *state)
{
    return udp_is_multicast_address(udp_dest_group(state));
}

// Joins the group on the platform's default interface.
int udp_join_group(int fd, const char *group)
{
    return udp_change_membership(fd, group, IP_ADD_MEMBERSHIP);
}

// Leaves the group on the platform's default interface.
int udp_leave_group(int fd, const char *group)
{
    return udp_change_membership(fd, group, IP_DROP_MEMBERSHIP);
}

// Sets one of the channel's own options; the I/O layer has handled its own already.
int udp_set_option_proc(ClientData instance_data, Tcl_Interp *interp, const char *option_name,
                     const char *value) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    const UdpOptionEntry *entry = udp_find_option(option_name);
    if (entry == nullptr || entry->setter == nullptr)
        return udp_bad_option(state, interp, option_name, true);
    if (entry->multicast_only && !udp_is_multicast(state))
        return udp_not_multicast(interp);
    return entry->setter(state, interp, value);
}

// Reads one option, or lists them all when no name is given. A failure leaves its
// message in the interpreter: the I/O layer drops the result string then.
int udp_get_option_proc(ClientData instance_data, Tcl_Interp *interp, const char *option_name,
                     Tcl_DString *ds) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    if (option_name == nullptr || option_name[0] == '\0')
        return udp_list_options(state, interp, ds);
    const UdpOptionEntry *entry = udp_find_option(option_name);
    if (entry == nullptr)
        return udp_bad_option(state, interp, option_name, false);
    if (entry->multicast_only && !udp_is_multicast(state))
        return udp_not_multicast(interp);
    return udp_append_value(state, entry->option, interp, ds);
}
