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
constexpr int UDP_MINIMUM_BUFFER = 4096;

// A failed name lookup sets no errno (the resolver reports through h_errno), so the
// set-up message needs one of its own. EHOSTUNREACH reads "host is unreachable",
// which says what the script has to know: no host of that name can be reached.
// The resolver's finer reasons (no such name, server not answering) are not told
// apart, so the message and error_code stay the same for every failed lookup.
constexpr int UDP_LOOKUP_ERRNO = EHOSTUNREACH;

// Appends the set-up failure message for the current errno, when there is an interpreter.
void udp_set_up_error(Tcl_Interp *interp)
{
    if (interp != nullptr)
        Tcl_AppendResult(interp, "couldn't open udp socket: ", Tcl_PosixError(interp),
                         UDP_END_OF_ARGS);
}

// Fills addr from host and port, reporting a failed lookup as the set-up error.
bool udp_resolve(Tcl_Interp *interp, struct sockaddr_in *addr, const char *host, int port)
{
    if (udp_socket_address(addr, host, port))
        return true;
    errno = UDP_LOOKUP_ERRNO;
    udp_set_up_error(interp);
    return false;
}

// Gives the socket its minimum buffers and lets it share its address with other
// sockets: with SO_REUSEADDR and SO_REUSEPORT both, so that clients that set only
// one of them (many socket libraries set only SO_REUSEPORT) can bind the same
// group and port, before or after the daemon.
void udp_prepare_socket(int fd)
{
    TclSockMinimumBuffers(reinterpret_cast<void *>(static_cast<intptr_t>(fd)),
                          UDP_MINIMUM_BUFFER);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
}

// Picks the local address: a server binds its own address, a client towards a dotted
// group binds the group so that it hears it, any other client an ephemeral port.
void udp_bind_address(struct sockaddr_in *bind_addr, const struct sockaddr_in &dest_addr,
                    const char *host, int port, int server)
{
    if (server)
        *bind_addr = dest_addr;
    else if (host != nullptr && udp_is_multicast_address(host))
        udp_socket_address(bind_addr, host, port);
    else
        udp_socket_address(bind_addr, nullptr, 0);
}

// Builds the channel record. Without memory for it the socket is closed and the
// set-up fails with ENOMEM ("not enough memory"), like any other set-up failure,
// rather than ending the daemon through Tcl's allocation panic.
UdpState *udp_new_state(Tcl_Interp *interp, int fd, const struct sockaddr_in &dest_addr,
                      int server)
{
    auto *state = static_cast<UdpState *>(attemptckalloc(sizeof(UdpState)));
    if (state == nullptr) {
        close(fd);
        errno = ENOMEM;
        udp_set_up_error(interp);
        return nullptr;
    }
    std::memset(state, 0, sizeof *state);
    state->fd = fd;
    state->receive_next = 1;
    state->member = 0;
    if (!server)
        state->dest_addr = dest_addr;
    return state;
}

// Wraps a socket record in a channel named after its descriptor.
Tcl_Channel udp_create_channel(UdpState *state)
{
    char name[16 + TCL_INTEGER_SPACE];
    std::snprintf(name, sizeof name, "sock%d", state->fd);
    state->channel = Tcl_CreateChannel(&udp_channel_type, name, state,
                                          TCL_READABLE | TCL_WRITABLE);
    return state->channel;
}

// Leaves the three-line usage text in the result.
int udp_usage(Tcl_Interp *interp, const char *command_name)
{
    Tcl_AppendResult(interp, "wrong # args: should be either:\n", command_name,
                     " ?-myaddr addr? ?-myport myport? host port\n", command_name,
                     " -server ?-myaddr addr? port", UDP_END_OF_ARGS);
    return TCL_ERROR;
}

// What the options before the host and port asked for.
struct UdpCommandOptions {
    int server = 0;
    const char *myaddr = nullptr;
    int myport = 0;
};

// Parses the leading options; *index ends on the first word that is not one.
int udp_parse_options(Tcl_Interp *interp, int argc, const char *argv[], int *index,
                    UdpCommandOptions *options)
{
    int i = *index;
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *option = argv[i];
        if (std::strcmp(option, "-server") == 0) {
            options->server = 1;
        } else if (std::strcmp(option, "-myaddr") == 0) {
            if (++i >= argc) {
                Tcl_AppendResult(interp, "no argument given for -myaddr option", UDP_END_OF_ARGS);
                return TCL_ERROR;
            }
            options->myaddr = argv[i];
        } else if (std::strcmp(option, "-myport") == 0) {
            if (++i >= argc) {
                Tcl_AppendResult(interp, "no argument given for -myport option", UDP_END_OF_ARGS);
                return TCL_ERROR;
            }
            if (TclSockGetPort(interp, argv[i], "tcp", &options->myport) != TCL_OK)
                return TCL_ERROR;
        } else {
            Tcl_AppendResult(interp, "bad option \"", option,
                             "\", must be -myaddr, -myport, or -server", UDP_END_OF_ARGS);
            return TCL_ERROR;
        }
    }
    *index = i;
    return TCL_OK;
}

} // namespace

// Registers the udp command.
int udp_init(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "udp", udp_cmd, nullptr, nullptr);
    return TCL_OK;
}

// Opens a udp channel from the command's words and leaves its name in the result.
int udp_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    UdpCommandOptions options;
    int i = 1;
    if (udp_parse_options(interp, argc, argv, &i, &options) != TCL_OK)
        return TCL_ERROR;

    const char *host = options.myaddr;
    if (options.server) {
        if (options.myport != 0) {
            Tcl_AppendResult(interp, "Option -myport is not valid for servers", UDP_END_OF_ARGS);
            return TCL_ERROR;
        }
    } else {
        if (i >= argc)
            return udp_usage(interp, argv[0]);
        host = argv[i++];
    }
    if (argc - i != 1)
        return udp_usage(interp, argv[0]);
    int port;
    if (TclSockGetPort(interp, argv[i], "udp", &port) != TCL_OK)
        return TCL_ERROR;

    Tcl_Channel chan = options.server
        ? udp_open_server(interp, port, host)
        : udp_open_client(interp, port, host, options.myaddr, options.myport);
    if (chan == nullptr)
        return TCL_ERROR;
    Tcl_RegisterChannel(interp, chan);
    Tcl_AppendResult(interp, Tcl_GetChannelName(chan), UDP_END_OF_ARGS);
    return TCL_OK;
}

// Fills an IPv4 socket address from a host name or dotted address and a port.
int udp_socket_address(struct sockaddr_in *addr, const char *host, int port)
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
int udp_is_multicast_address(const char *text)
{
    in_addr_t value = inet_addr(text);
    if (value == INADDR_NONE)
        return 0;
    return (ntohl(value) & 0xF0000000U) == 0xE0000000U;
}

// Opens and binds the datagram socket of a new channel and builds its record.
UdpState *udp_create_socket(Tcl_Interp *interp, int port, const char *host, int server,
                          const char *myaddr, int myport)
{
    struct sockaddr_in dest_addr;
    if (!udp_resolve(interp, &dest_addr, host, port))
        return nullptr;
    // A client's -myaddr and -myport are checked but do not choose the local address.
    struct sockaddr_in local_addr;
    if ((myaddr != nullptr || myport != 0) && !udp_resolve(interp, &local_addr, myaddr, myport))
        return nullptr;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        udp_set_up_error(interp);
        return nullptr;
    }
    udp_prepare_socket(fd);
    struct sockaddr_in bind_addr;
    udp_bind_address(&bind_addr, dest_addr, host, port, server);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&bind_addr), sizeof bind_addr) < 0) {
        udp_set_up_error(interp);
        close(fd);
        return nullptr;
    }
    return udp_new_state(interp, fd, dest_addr, server);
}

// Opens a client channel that sends to host and port.
Tcl_Channel udp_open_client(Tcl_Interp *interp, int port, const char *host, const char *myaddr,
                          int myport)
{
    UdpState *state = udp_create_socket(interp, port, host, 0, myaddr, myport);
    return state == nullptr ? nullptr : udp_create_channel(state);
}

// Opens a server channel bound to myaddr (any address when NULL) and port.
Tcl_Channel udp_open_server(Tcl_Interp *interp, int port, const char *myaddr)
{
    UdpState *state = udp_create_socket(interp, port, myaddr, 1, nullptr, 0);
    return state == nullptr ? nullptr : udp_create_channel(state);
}
