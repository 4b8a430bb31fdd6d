// The udp command: argument parsing, socket addresses, socket set-up and channel creation.
#include "udp.h"
#include "udp_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Smallest send and receive buffer every udp socket gets.
constexpr int UdpMinimumBuffer = 4096;

// A failed name lookup sets no errno (the resolver reports through h_errno), so the
// set-up message needs one of its own. EHOSTUNREACH reads "host is unreachable",
// which says what the script has to know: no host of that name can be reached.
// The resolver's finer reasons (no such name, server not answering) are not told
// apart, so the message and errorCode stay the same for every failed lookup.
constexpr int UdpLookupErrno = EHOSTUNREACH;

// Appends the set-up failure message for the current errno, when there is an interpreter.
void UdpSetUpError(Tcl_Interp *interp)
{
    if (interp != nullptr)
        Tcl_AppendResult(interp, "couldn't open udp socket: ", Tcl_PosixError(interp),
                         UdpEndOfArgs);
}

// Fills addr from host and port, reporting a failed lookup as the set-up error.
bool UdpResolve(Tcl_Interp *interp, struct sockaddr_in *addr, const char *host, int port)
{
    if (CreateUdpSocketAddress(addr, host, port))
        return true;
    errno = UdpLookupErrno;
    UdpSetUpError(interp);
    return false;
}

// Gives the socket its minimum buffers and lets it share its address with other
// sockets: with SO_REUSEADDR and SO_REUSEPORT both, so that clients that set only
// one of them (many socket libraries set only SO_REUSEPORT) can bind the same
// group and port, before or after the daemon.
void UdpPrepareSocket(int fd)
{
    TclSockMinimumBuffers(reinterpret_cast<void *>(static_cast<intptr_t>(fd)),
                          UdpMinimumBuffer);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}

// Picks the local address: a server binds its own address, a client towards a dotted
// group binds the group so that it hears it, any other client an ephemeral port.
void UdpBindAddress(struct sockaddr_in *bindAddr, const struct sockaddr_in &destAddr,
                    const char *host, int port, int server)
{
    if (server)
        *bindAddr = destAddr;
    else if (host != nullptr && IsMulticastAddress(host))
        CreateUdpSocketAddress(bindAddr, host, port);
    else
        CreateUdpSocketAddress(bindAddr, nullptr, 0);
}

// Builds the channel record. Without memory for it the socket is closed and the
// set-up fails with ENOMEM ("not enough memory"), like any other set-up failure,
// rather than ending the daemon through Tcl's allocation panic.
UdpState *UdpNewState(Tcl_Interp *interp, int fd, const struct sockaddr_in &destAddr,
                      int server)
{
    auto *statePtr = static_cast<UdpState *>(attemptckalloc(sizeof(UdpState)));
    if (statePtr == nullptr) {
        close(fd);
        errno = ENOMEM;
        UdpSetUpError(interp);
        return nullptr;
    }
    std::memset(statePtr, 0, sizeof *statePtr);
    statePtr->fd = fd;
    statePtr->receiveNext = 1;
    statePtr->member = 0;
    if (!server)
        statePtr->destAddr = destAddr;
    return statePtr;
}

// Wraps a socket record in a channel named after its descriptor.
Tcl_Channel UdpCreateChannel(UdpState *statePtr)
{
    char name[16 + TCL_INTEGER_SPACE];
    std::snprintf(name, sizeof name, "sock%d", statePtr->fd);
    statePtr->channel = Tcl_CreateChannel(&udpChannelType, name, statePtr,
                                          TCL_READABLE | TCL_WRITABLE);
    return statePtr->channel;
}

// Leaves the three-line usage text in the result.
int UdpUsage(Tcl_Interp *interp, const char *cmdName)
{
    Tcl_AppendResult(interp, "wrong # args: should be either:\n", cmdName,
                     " ?-myaddr addr? ?-myport myport? host port\n", cmdName,
                     " -server ?-myaddr addr? port", UdpEndOfArgs);
    return TCL_ERROR;
}

// What the options before the host and port asked for.
struct UdpCmdOptions {
    int server = 0;
    const char *myaddr = nullptr;
    int myport = 0;
};

// Parses the leading options; *indexPtr ends on the first word that is not one.
int UdpParseOptions(Tcl_Interp *interp, int argc, const char *argv[], int *indexPtr,
                    UdpCmdOptions *optionsPtr)
{
    int i = *indexPtr;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *option = argv[i];
        if (std::strcmp(option, "-server") == 0) {
            optionsPtr->server = 1;
        } else if (std::strcmp(option, "-myaddr") == 0) {
            if (++i >= argc) {
                Tcl_AppendResult(interp, "no argument given for -myaddr option", UdpEndOfArgs);
                return TCL_ERROR;
            }
            optionsPtr->myaddr = argv[i];
        } else if (std::strcmp(option, "-myport") == 0) {
            if (++i >= argc) {
                Tcl_AppendResult(interp, "no argument given for -myport option", UdpEndOfArgs);
                return TCL_ERROR;
            }
            if (TclSockGetPort(interp, argv[i], "tcp", &optionsPtr->myport) != TCL_OK)
                return TCL_ERROR;
        } else {
            Tcl_AppendResult(interp, "bad option \"", option,
                             "\", must be -myaddr, -myport, or -server", UdpEndOfArgs);
            return TCL_ERROR;
        }
    }
    *indexPtr = i;
    return TCL_OK;
}

} // namespace

// Registers the udp command.
extern "C" int Udp_Init(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "udp", UdpCmd, nullptr, nullptr);
    return TCL_OK;
}

// Opens a udp channel from the command's words and leaves its name in the result.
int UdpCmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    UdpCmdOptions options;
    int i = 1;
    if (UdpParseOptions(interp, argc, argv, &i, &options) != TCL_OK)
        return TCL_ERROR;

    const char *host = options.myaddr;
    if (options.server) {
        if (options.myport != 0) {
            Tcl_AppendResult(interp, "Option -myport is not valid for servers", UdpEndOfArgs);
            return TCL_ERROR;
        }
    } else {
        if (i >= argc)
            return UdpUsage(interp, argv[0]);
        host = argv[i++];
    }
    if (argc - i != 1)
        return UdpUsage(interp, argv[0]);
    int port;
    if (TclSockGetPort(interp, argv[i], "udp", &port) != TCL_OK)
        return TCL_ERROR;

    Tcl_Channel chan = options.server
        ? OpenUdpServer(interp, port, host)
        : OpenUdpClient(interp, port, host, options.myaddr, options.myport);
    if (chan == nullptr)
        return TCL_ERROR;
    Tcl_RegisterChannel(interp, chan);
    Tcl_AppendResult(interp, Tcl_GetChannelName(chan), UdpEndOfArgs);
    return TCL_OK;
}

// Fills an IPv4 socket address from a host name or dotted address and a port.
int CreateUdpSocketAddress(struct sockaddr_in *addr, const char *host, int port)
{
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
    if (host == nullptr) {
        addr->sin_addr.s_addr = htonl(INADDR_ANY);
        return 1;
    }
    const struct hostent *entry = gethostbyname(host);
    if (entry != nullptr && entry->h_addrtype == AF_INET && entry->h_addr_list[0] != nullptr) {
        std::memcpy(&addr->sin_addr, entry->h_addr_list[0], sizeof addr->sin_addr);
        return 1;
    }
    in_addr_t value = inet_addr(host);
    if (value == INADDR_NONE && std::strcmp(host, "255.255.255.255") != 0)
        return 0;
    addr->sin_addr.s_addr = value;
    return 1;
}

// Tells whether a dotted address lies in the multicast range 224.0.0.0/4.
int IsMulticastAddress(const char *text)
{
    in_addr_t value = inet_addr(text);
    if (value == INADDR_NONE)
        return 0;
    return (ntohl(value) & 0xF0000000U) == 0xE0000000U;
}

// Opens and binds the datagram socket of a new channel and builds its record.
UdpState *CreateUdpSocket(Tcl_Interp *interp, int port, const char *host, int server,
                          const char *myaddr, int myport)
{
    struct sockaddr_in destAddr;
    if (!UdpResolve(interp, &destAddr, host, port))
        return nullptr;
    // A client's -myaddr and -myport are checked but do not choose the local address.
    struct sockaddr_in localAddr;
    if ((myaddr != nullptr || myport != 0) && !UdpResolve(interp, &localAddr, myaddr, myport))
        return nullptr;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        UdpSetUpError(interp);
        return nullptr;
    }
    UdpPrepareSocket(fd);
    struct sockaddr_in bindAddr;
    UdpBindAddress(&bindAddr, destAddr, host, port, server);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&bindAddr), sizeof bindAddr) < 0) {
        UdpSetUpError(interp);
        close(fd);
        return nullptr;
    }
    return UdpNewState(interp, fd, destAddr, server);
}

// Opens a client channel that sends to host and port.
Tcl_Channel OpenUdpClient(Tcl_Interp *interp, int port, const char *host, const char *myaddr,
                          int myport)
{
    UdpState *statePtr = CreateUdpSocket(interp, port, host, 0, myaddr, myport);
    return statePtr == nullptr ? nullptr : UdpCreateChannel(statePtr);
}

// Opens a server channel bound to myaddr (any address when NULL) and port.
Tcl_Channel OpenUdpServer(Tcl_Interp *interp, int port, const char *myaddr)
{
    UdpState *statePtr = CreateUdpSocket(interp, port, myaddr, 1, nullptr, 0);
    return statePtr == nullptr ? nullptr : UdpCreateChannel(statePtr);
}
