// The udp channel's options: destination, last sender, multicast and broadcast settings.
#include "udp_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Reads a boolean option value; Tcl_GetBoolean leaves its message on failure.
bool UdpBooleanValue(Tcl_Interp *interp, const char *value, int *flagPtr)
{
    return Tcl_GetBoolean(interp, value, flagPtr) == TCL_OK;
}

// Moves the destination to a new address, leaving the old group and joining a new one.
int UdpSetToAddr(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    if (UdpIsMulticast(statePtr)) {
        if (LeaveMulticastGroup(statePtr->fd, UdpDestGroup(statePtr)) < 0)
            return UdpPosixFailure(interp, "could not leave multicast group: ");
        statePtr->member = 0;
    }
    statePtr->destAddr.sin_addr.s_addr = inet_addr(value);
    if (!UdpIsMulticast(statePtr))
        return TCL_OK;
    if (JoinMulticastGroup(statePtr->fd, UdpDestGroup(statePtr)) < 0)
        return UdpPosixFailure(interp, "could not join multicast group: ");
    statePtr->member = 1;
    return TCL_OK;
}

// Sets a one-byte multicast setting of the socket to the value's low 8 bits.
int UdpSetMulticastByte(UdpState *statePtr, Tcl_Interp *interp, int option, int value,
                        const char *failure)
{
    unsigned char byte = static_cast<unsigned char>(value & 0xFF);
    if (setsockopt(statePtr->fd, IPPROTO_IP, option, &byte, sizeof byte) < 0)
        return UdpPosixFailure(interp, failure);
    return TCL_OK;
}

// Sets the time-to-live of multicast datagrams; a negative value changes nothing.
int UdpSetTtl(UdpState *statePtr, Tcl_Interp *interp, const char *value)
{
    int ttl = std::atoi(value);
    if (ttl < 0)
        return TCL_OK;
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
            return UdpPosixFailure(interp, "could not join multicast \n\t\t\t\tgroup: ");
    } else if (LeaveMulticastGroup(statePtr->fd, UdpDestGroup(statePtr)) < 0) {
        return UdpPosixFailure(interp, "could not leave multicast\n\t\t\t      group: ");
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

// Names the options that can be set, for an unknown or read-only option.
int UdpBadSetOption(const UdpState *statePtr, Tcl_Interp *interp, const char *name)
{
    if (interp == nullptr)
        return TCL_ERROR;
    Tcl_AppendResult(interp, "bad option \"", name,
                     "\": should be -blocking, -buffered, -buffersize, ", UdpEndOfArgs);
    if (UdpIsMulticast(statePtr))
        Tcl_AppendResult(interp, "-translation, -broadcast, -ttl, -toport, ",
                         "-loopback, -member, or -toaddr", UdpEndOfArgs);
    else
        Tcl_AppendResult(interp, "-translation, -broadcast, -toport, or -toaddr",
                         UdpEndOfArgs);
    return TCL_ERROR;
}

// Appends a number formatted as given, as one list element.
void UdpAppendNumber(Tcl_DString *dsPtr, const char *format, unsigned value)
{
    char text[TCL_INTEGER_SPACE];
    std::snprintf(text, sizeof text, format, value);
    Tcl_DStringAppendElement(dsPtr, text);
}

// Appends a one-byte socket option's value. When the socket refuses, everything
// gathered so far is replaced by "could not retrieve <what>: " and the reason.
bool UdpAppendSocketByte(int fd, int level, int option, const char *format, const char *what,
                         Tcl_DString *dsPtr)
{
    unsigned char byte = 0;
    socklen_t length = sizeof byte;
    if (getsockopt(fd, level, option, &byte, &length) < 0) {
        const char *reason = Tcl_ErrnoMsg(errno);
        Tcl_DStringSetLength(dsPtr, 0);
        Tcl_DStringAppend(dsPtr, "could not retrieve ", -1);
        Tcl_DStringAppend(dsPtr, what, -1);
        Tcl_DStringAppend(dsPtr, ": ", -1);
        Tcl_DStringAppend(dsPtr, reason, -1);
        return false;
    }
    UdpAppendNumber(dsPtr, format, byte);
    return true;
}

// The options in the order a full listing gives them; multicast ones are skipped
// on other channels.
enum class UdpOption { ToPort, ToAddr, FromPort, FromAddr, Ttl, Loopback, Member, Broadcast };

struct UdpOptionName {
    const char *name;
    UdpOption option;
    bool multicastOnly;
};

constexpr UdpOptionName UdpOptionNames[] = {
    {"-toport", UdpOption::ToPort, false},     {"-toaddr", UdpOption::ToAddr, false},
    {"-fromport", UdpOption::FromPort, false}, {"-fromaddr", UdpOption::FromAddr, false},
    {"-ttl", UdpOption::Ttl, true},            {"-loopback", UdpOption::Loopback, true},
    {"-member", UdpOption::Member, true},      {"-broadcast", UdpOption::Broadcast, false},
};

// Appends one option's value; false when a socket option couldn't be read, after
// the result string has been replaced by the report.
bool UdpAppendValue(const UdpState *statePtr, UdpOption option, Tcl_DString *dsPtr)
{
    switch (option) {
    case UdpOption::ToPort:
        UdpAppendNumber(dsPtr, "%u", ntohs(statePtr->destAddr.sin_port));
        return true;
    case UdpOption::ToAddr:
        Tcl_DStringAppendElement(dsPtr, inet_ntoa(statePtr->destAddr.sin_addr));
        return true;
    case UdpOption::FromPort:
        UdpAppendNumber(dsPtr, "%u", ntohs(statePtr->fromAddr.sin_port));
        return true;
    case UdpOption::FromAddr:
        Tcl_DStringAppendElement(dsPtr, inet_ntoa(statePtr->fromAddr.sin_addr));
        return true;
    case UdpOption::Ttl:
        return UdpAppendSocketByte(statePtr->fd, IPPROTO_IP, IP_MULTICAST_TTL, "%u", "ttl",
                                   dsPtr);
    case UdpOption::Loopback:
        return UdpAppendSocketByte(statePtr->fd, IPPROTO_IP, IP_MULTICAST_LOOP, "%d",
                                   "loopback", dsPtr);
    case UdpOption::Member:
        UdpAppendNumber(dsPtr, "%d", static_cast<unsigned>(statePtr->member));
        return true;
    case UdpOption::Broadcast:
        // One byte of the int option is enough: the kernel stores 0 or 1.
        return UdpAppendSocketByte(statePtr->fd, SOL_SOCKET, SO_BROADCAST, "%d", "broadcast",
                                   dsPtr);
    }
    return true;
}

// Lists every option that applies to the channel, as name and value pairs.
int UdpListOptions(const UdpState *statePtr, Tcl_DString *dsPtr)
{
    bool multicast = UdpIsMulticast(statePtr);
    for (const UdpOptionName &entry : UdpOptionNames) {
        if (entry.multicastOnly && !multicast)
            continue;
        Tcl_DStringAppendElement(dsPtr, entry.name);
        if (!UdpAppendValue(statePtr, entry.option, dsPtr))
            break;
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
                     const char *value)
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    if (std::strcmp(optionName, "-toport") == 0) {
        statePtr->destAddr.sin_port = htons(static_cast<uint16_t>(std::atoi(value) & 0xFFFF));
        return TCL_OK;
    }
    if (std::strcmp(optionName, "-toaddr") == 0)
        return UdpSetToAddr(statePtr, interp, value);
    int (*setter)(UdpState *, Tcl_Interp *, const char *) = nullptr;
    bool multicastOnly = true;
    if (std::strcmp(optionName, "-ttl") == 0) {
        setter = UdpSetTtl;
    } else if (std::strcmp(optionName, "-loopback") == 0) {
        setter = UdpSetLoopback;
    } else if (std::strcmp(optionName, "-member") == 0) {
        setter = UdpSetMember;
    } else if (std::strcmp(optionName, "-broadcast") == 0) {
        setter = UdpSetBroadcast;
        multicastOnly = false;
    } else {
        return UdpBadSetOption(statePtr, interp, optionName);
    }
    if (multicastOnly && !UdpIsMulticast(statePtr))
        return UdpNotMulticast(interp);
    return setter(statePtr, interp, value);
}

// Reads one option, or lists them all when no name is given.
//
// The I/O layer drops the result string when this fails, so "valid only for
// multicast sockets" is also left in the interpreter's result; otherwise fconfigure
// would fail without saying why.
int UdpGetOptionProc(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                     Tcl_DString *dsPtr)
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    if (optionName == nullptr || optionName[0] == '\0')
        return UdpListOptions(statePtr, dsPtr);
    for (const UdpOptionName &entry : UdpOptionNames) {
        if (std::strcmp(optionName, entry.name) != 0)
            continue;
        if (entry.multicastOnly && !UdpIsMulticast(statePtr)) {
            Tcl_DStringAppendElement(dsPtr, UdpMulticastOnly);
            UdpNotMulticast(interp);
            return TCL_ERROR;
        }
        UdpAppendValue(statePtr, entry.option, dsPtr);
        return TCL_OK;
    }
    return TCL_ERROR;
}
