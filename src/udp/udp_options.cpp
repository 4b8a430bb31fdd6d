// The udp channel's options: destination, last sender, multicast and broadcast settings.
#include "udp_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_address.h"

namespace {

constexpr const char *UdpMulticastOnly = "valid only for multicast sockets";

// Changes the socket's membership of a group given as dotted text.
int UdpChangeMembership(int fd, const char *group, int option)
{
    struct ip_mreq request;
    std::memset(&request, 0, sizeof request);
    request.imr_multiaddr.s_addr = inet_addr(group);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request);
}

// The dotted form of the channel's destination address.
const char *UdpDestGroup(const UdpState *statePtr)
{
    return inet_ntoa(statePtr->destAddr.sin_addr);
}

// Appends a fixed text and the text for the current errno, when there is an interpreter.
int UdpPosixFailure(Tcl_Interp *interp, const char *text)
{
    if (interp != nullptr)
        Tcl_AppendResult(interp, text, Tcl_PosixError(interp), UdpEndOfArgs);
    return TCL_ERROR;
}

// Leaves the message for a multicast option on a channel that sends elsewhere.
int UdpNotMulticast(Tcl_Interp *interp)
{
    if (interp != nullptr)
        Tcl_AppendResult(interp, UdpMulticastOnly, UdpEndOfArgs);
    return TCL_ERROR;
}

// Refuses a value the option can't take, saying what it takes. errno is EINVAL, as
// Tcl_BadChannelOption leaves it, for a caller that gave no interpreter.
int UdpBadValue(Tcl_Interp *interp, const char *option, const char *value, const char *rule)
{
    Tcl_SetErrno(EINVAL);
    if (interp != nullptr)
        Tcl_AppendResult(interp, "bad value \"", value, "\" for ", option, ": ", rule,
                         UdpEndOfArgs);
    return TCL_ERROR;
}

// Reads a whole decimal number from low to high: digits only, so that no sign, blank,
// base prefix or trailing text is taken, and a leading zero is no octal mark.
bool UdpWholeNumber(const char *text, long low, long high, int *valuePtr)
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
    *valuePtr = static_cast<int>(value);
    return true;
}

// Reads a boolean option value; Tcl_GetBoolean leaves its message on failure.
bool UdpBooleanValue(Tcl_Interp *interp, const char *value, int *flagPtr)
{
    return Tcl_GetBoolean(interp, value, flagPtr) == TCL_OK;
}

// Resolves an address for -toaddr. A blank or control character is refused first:
// inet_aton takes "127.0.0.1 junk" for 127.0.0.1, and no host name holds one.
bool UdpToAddress(const char *value, struct sockaddr_in *addr)
{
    for (const char *byte = value; *byte != '\0'; byte++)
        if (static_cast<unsigned char>(*byte) <= ' ' || *byte == '\x7f')
            return false;
    return CreateUdpSocketAddress(addr, value, 0) != 0;
}

// Sets the destination port; port 0 is refused, since nothing can be sent to it.
int UdpSetToPort(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int port;
    if (!UdpWholeNumber(value, 1, 65535, &port))
        return UdpBadValue(interp, "-toport", value, "must be a whole number from 1 to 65535");
    statePtr->destAddr.sin_port = htons(static_cast<uint16_t>(port));
    return TCL_OK;
}

// Moves the destination to a new address, leaving the old group and joining a new one.
// The address is resolved first, so one that doesn't resolve changes nothing.
int UdpSetToAddr(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    struct sockaddr_in resolved;
    if (!UdpToAddress(value, &resolved))
        return UdpBadValue(interp, "-toaddr", value,
                           "must be an IPv4 address or a host name that resolves to one");
    if (UdpIsMulticast(statePtr)) {
        if (LeaveMulticastGroup(statePtr->fd, UdpDestGroup(statePtr)) < 0)
            return UdpPosixFailure(interp, "could not leave multicast group: ");
        statePtr->member = 0;
    }
    statePtr->destAddr.sin_addr = resolved.sin_addr;
    if (!UdpIsMulticast(statePtr))
        return TCL_OK;
    if (JoinMulticastGroup(statePtr->fd, UdpDestGroup(statePtr)) < 0)
        return UdpPosixFailure(interp, "could not join multicast group: ");
    statePtr->member = 1;
    return TCL_OK;
}

// Sets a one-byte multicast setting of the socket.
int UdpSetMulticastByte(UdpState *statePtr, Tcl_Interp *interp, int option, int value,
                        const char *failure)
{
    unsigned char byte = static_cast<unsigned char>(value);
    if (setsockopt(statePtr->fd, IPPROTO_IP, option, &byte, sizeof byte) < 0)
        return UdpPosixFailure(interp, failure);
    return TCL_OK;
}

// Sets the time-to-live of multicast datagrams, which the socket keeps in one byte.
int UdpSetTtl(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int ttl;
    if (!UdpWholeNumber(value, 0, 255, &ttl))
        return UdpBadValue(interp, "-ttl", value, "must be a whole number from 0 to 255");
    return UdpSetMulticastByte(statePtr, interp, IP_MULTICAST_TTL, ttl, "could not change ttl: ");
}

// Sets whether the channel hears its own multicast datagrams.
int UdpSetLoopback(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!UdpBooleanValue(interp, value, &flag))
        return TCL_ERROR;
    return UdpSetMulticastByte(statePtr, interp, IP_MULTICAST_LOOP, flag,
                               "could not change loopback: ");
}

// Joins or leaves the destination's group.
int UdpSetMember(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!UdpBooleanValue(interp, value, &flag))
        return TCL_ERROR;
    if (flag == statePtr->member)
        return TCL_OK;
    if (flag) {
        if (JoinMulticastGroup(statePtr->fd, UdpDestGroup(statePtr)) < 0)
            return UdpPosixFailure(interp, "could not join multicast group: ");
    } else if (LeaveMulticastGroup(statePtr->fd, UdpDestGroup(statePtr)) < 0) {
        return UdpPosixFailure(interp, "could not leave multicast group: ");
    }
    statePtr->member = flag;
    return TCL_OK;
}

// Allows or forbids sending to broadcast addresses.
int UdpSetBroadcast(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!UdpBooleanValue(interp, value, &flag))
        return TCL_ERROR;
    if (setsockopt(statePtr->fd, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag) < 0)
        return UdpPosixFailure(interp, "could not change broadcast: ");
    return TCL_OK;
}

// Drops, or lets through, datagrams from other hosts before the reader sees
// them. The host's addresses are read now, while the process still has a
// descriptor to spare for the lookup: with every descriptor in use later,
// the list read here still answers.
int UdpSetLocalOnly(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!UdpBooleanValue(interp, value, &flag))
        return TCL_ERROR;
    if (flag)
        host_address_read();
    statePtr->localOnly = flag;
    return TCL_OK;
}

// Starts remembering what the channel sends, with the port it sends from, so
// that its own datagrams looped back to it are dropped before the reader sees
// them; or stops.
int UdpStartDroppingEchoes(UdpState *statePtr, Tcl_Interp *interp)
{
    struct sockaddr_in bound;
    socklen_t length = sizeof bound;
    if (getsockname(statePtr->fd, reinterpret_cast<struct sockaddr *>(&bound), &length) < 0)
        return UdpPosixFailure(interp, "could not change dropechoes: ");
    auto *echoes = static_cast<UdpEchoes *>(attemptckalloc(sizeof(UdpEchoes)));
    if (echoes == nullptr) {
        Tcl_SetErrno(ENOMEM);
        return UdpPosixFailure(interp, "could not change dropechoes: ");
    }
    echoes->first = 0;
    echoes->count = 0;
    statePtr->ownPort = bound.sin_port;
    statePtr->echoes = echoes;
    return TCL_OK;
}

// Drops, or lets through, the channel's own datagrams looped back to it.
int UdpSetDropEchoes(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int flag;
    if (!UdpBooleanValue(interp, value, &flag))
        return TCL_ERROR;
    if (flag && statePtr->echoes == nullptr)
        return UdpStartDroppingEchoes(statePtr, interp);
    if (!flag && statePtr->echoes != nullptr) {
        ckfree(statePtr->echoes);
        statePtr->echoes = nullptr;
    }
    return TCL_OK;
}

// Appends a number formatted as given, as one list element.
void UdpAppendNumber(Tcl_DString *dsPtr, const char *format, unsigned value)
{
    char text[TCL_INTEGER_SPACE];
    std::snprintf(text, sizeof text, format, value);
    Tcl_DStringAppendElement(dsPtr, text);
}

// Appends a one-byte socket option's value; a socket that refuses to tell is an
// error ("could not retrieve WHAT: REASON"), never a value.
int UdpAppendSocketByte(int fd, int level, int option, const char *format, const char *failure,
                        Tcl_Interp *interp, Tcl_DString *dsPtr)
{
    unsigned char byte = 0;
    socklen_t length = sizeof byte;
    if (getsockopt(fd, level, option, &byte, &length) < 0)
        return UdpPosixFailure(interp, failure);
    UdpAppendNumber(dsPtr, format, byte);
    return TCL_OK;
}

// The options in the order a full listing gives them.
enum class UdpOption {
    ToPort, ToAddr, FromPort, FromAddr, Ttl, Loopback, Member, Broadcast, LocalOnly, DropEchoes
};

// Sets one option from its value text; TCL_OK or TCL_ERROR with the message in interp.
using UdpSetter = int (*)(UdpState *, Tcl_Interp *, const char *);

struct UdpOptionEntry {
    const char *name;   // as fconfigure takes it
    UdpOption option;   // what UdpAppendValue reads
    UdpSetter setter;   // nullptr for an option that can only be read
    bool multicastOnly; // skipped, and refused, on a channel that doesn't send to a group
};

constexpr UdpOptionEntry UdpOptions[] = {
    {"-toport", UdpOption::ToPort, UdpSetToPort, false},
    {"-toaddr", UdpOption::ToAddr, UdpSetToAddr, false},
    {"-fromport", UdpOption::FromPort, nullptr, false},
    {"-fromaddr", UdpOption::FromAddr, nullptr, false},
    {"-ttl", UdpOption::Ttl, UdpSetTtl, true},
    {"-loopback", UdpOption::Loopback, UdpSetLoopback, true},
    {"-member", UdpOption::Member, UdpSetMember, true},
    {"-broadcast", UdpOption::Broadcast, UdpSetBroadcast, false},
    {"-localonly", UdpOption::LocalOnly, UdpSetLocalOnly, false},
    {"-dropechoes", UdpOption::DropEchoes, UdpSetDropEchoes, false},
};

// The entry of an option named exactly so, or nullptr.
const UdpOptionEntry *UdpFindOption(const char *name)
{
    for (const UdpOptionEntry &entry : UdpOptions)
        if (std::strcmp(name, entry.name) == 0)
            return &entry;
    return nullptr;
}

// Ends an unknown option as every channel driver does, naming the channel's own
// options after the I/O layer's: those that apply to it now, only the settable
// ones for a setting. The names are gathered in Tcl's memory, as everything the
// driver allocates: nothing is thrown from here into the I/O layer.
int UdpBadOption(const UdpState *statePtr, Tcl_Interp *interp, const char *name, bool setting)
{
    bool multicast = UdpIsMulticast(statePtr);
    Tcl_DString names;
    Tcl_DStringInit(&names);
    for (const UdpOptionEntry &entry : UdpOptions) {
        if ((entry.multicastOnly && !multicast) || (setting && entry.setter == nullptr))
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
int UdpAppendValue(const UdpState *statePtr, UdpOption option, Tcl_Interp *interp,
                   Tcl_DString *dsPtr)
{
    switch (option) {
    case UdpOption::ToPort:
        UdpAppendNumber(dsPtr, "%u", ntohs(statePtr->destAddr.sin_port));
        break;
    case UdpOption::ToAddr:
        Tcl_DStringAppendElement(dsPtr, inet_ntoa(statePtr->destAddr.sin_addr));
        break;
    case UdpOption::FromPort:
        UdpAppendNumber(dsPtr, "%u", ntohs(statePtr->fromAddr.sin_port));
        break;
    case UdpOption::FromAddr:
        Tcl_DStringAppendElement(dsPtr, inet_ntoa(statePtr->fromAddr.sin_addr));
        break;
    case UdpOption::Ttl:
        return UdpAppendSocketByte(statePtr->fd, IPPROTO_IP, IP_MULTICAST_TTL, "%u",
                                   "could not retrieve ttl: ", interp, dsPtr);
    case UdpOption::Loopback:
        return UdpAppendSocketByte(statePtr->fd, IPPROTO_IP, IP_MULTICAST_LOOP, "%u",
                                   "could not retrieve loopback: ", interp, dsPtr);
    case UdpOption::Member:
        UdpAppendNumber(dsPtr, "%u", static_cast<unsigned>(statePtr->member));
        break;
    case UdpOption::Broadcast:
        // One byte of the int option is enough: the kernel stores 0 or 1.
        return UdpAppendSocketByte(statePtr->fd, SOL_SOCKET, SO_BROADCAST, "%u",
                                   "could not retrieve broadcast: ", interp, dsPtr);
    case UdpOption::LocalOnly:
        UdpAppendNumber(dsPtr, "%u", static_cast<unsigned>(statePtr->localOnly));
        break;
    case UdpOption::DropEchoes:
        UdpAppendNumber(dsPtr, "%u", statePtr->echoes != nullptr ? 1u : 0u);
        break;
    }
    return TCL_OK;
}

// Lists every option that applies to the channel, as name and value pairs.
int UdpListOptions(const UdpState *statePtr, Tcl_Interp *interp, Tcl_DString *dsPtr)
{
    bool multicast = UdpIsMulticast(statePtr);
    for (const UdpOptionEntry &entry : UdpOptions) {
        if (entry.multicastOnly && !multicast)
            continue;
        Tcl_DStringAppendElement(dsPtr, entry.name);
        if (UdpAppendValue(statePtr, entry.option, interp, dsPtr) != TCL_OK)
            return TCL_ERROR;
    }
    return TCL_OK;
}

} // namespace

// Tells whether the channel's destination is a multicast group.
int UdpIsMulticast(const UdpState *statePtr)
{
    return IsMulticastAddress(UdpDestGroup(statePtr));
}

// Joins the group on the platform's default interface.
int JoinMulticastGroup(int fd, const char *group)
{
    return UdpChangeMembership(fd, group, IP_ADD_MEMBERSHIP);
}

// Leaves the group on the platform's default interface.
int LeaveMulticastGroup(int fd, const char *group)
{
    return UdpChangeMembership(fd, group, IP_DROP_MEMBERSHIP);
}

// Sets one of the channel's own options; the I/O layer has handled its own already.
int UdpSetOptionProc(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                     const char *value) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    const UdpOptionEntry *entry = UdpFindOption(optionName);
    if (entry == nullptr || entry->setter == nullptr)
        return UdpBadOption(statePtr, interp, optionName, true);
    if (entry->multicastOnly && !UdpIsMulticast(statePtr))
        return UdpNotMulticast(interp);
    return entry->setter(statePtr, interp, value);
}

// Reads one option, or lists them all when no name is given. A failure leaves its
// message in the interpreter: the I/O layer drops the result string then.
int UdpGetOptionProc(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                     Tcl_DString *dsPtr) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    if (optionName == nullptr || optionName[0] == '\0')
        return UdpListOptions(statePtr, interp, dsPtr);
    const UdpOptionEntry *entry = UdpFindOption(optionName);
    if (entry == nullptr)
        return UdpBadOption(statePtr, interp, optionName, false);
    if (entry->multicastOnly && !UdpIsMulticast(statePtr))
        return UdpNotMulticast(interp);
    return UdpAppendValue(statePtr, entry->option, interp, dsPtr);
}
