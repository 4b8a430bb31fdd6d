// Socket set-up, sending and receiving for auctl.
#include "socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Reads errno at the moment of the call, so it has to run before close or anything else that may
// overwrite errno; the functions below build the message first and close the descriptor after.
std::string with_errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// Serves both as the address to bind and as the destination to send to. The group is already in
// network byte order, so only the port is converted.
sockaddr_in socket_address(const AuctlEndpoint &ep)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = ep.group;
    sa.sin_port = htons(ep.port);
    return sa;
}

// TTL 0 keeps every datagram on this host; loopback lets a daemon here
// (and our own listener) hear it.
bool set_send_options(int fd, std::string &error)
{
    const unsigned char ttl = 0;
    const unsigned char loop = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0) {
        error = with_errno("cannot set the multicast TTL");
        return false;
    }
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
        error = with_errno("cannot switch multicast loopback on");
        return false;
    }
    return true;
}

// The daemon binds the same address and port with SO_REUSEADDR, other
// clients (Tcl's udp extension, many socket wrappers) with SO_REUSEPORT
// only; with both set, auctl shares the port with either, whoever comes
// first, and every socket gets every datagram sent to the group.
bool bind_and_join(int fd, const AuctlEndpoint &ep, std::string &error)
{
    // Both options must be set before bind, which is when the kernel decides whether the port can
    // be shared.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    // On Linux, binding to the group address instead of INADDR_ANY keeps out datagrams sent to
    // this port at other addresses.
    const sockaddr_in sa = socket_address(ep);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) < 0) {
        error = with_errno("cannot bind to " + auctl_endpoint_text(ep));
        return false;
    }
    ip_mreq membership{};
    membership.imr_multiaddr = ep.group;
    // INADDR_ANY leaves the choice of interface to the kernel's routing, hence the hint about a
    // route in the message below.
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) < 0) {
        error = with_errno("cannot join the multicast group " + auctl_endpoint_text(ep)) +
                " (is there a multicast route?)";
        return false;
    }
    return true;
}

}  // namespace

bool auctl_parse_group(const std::string &text, in_addr &group)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1 || !IN_MULTICAST(ntohl(parsed.s_addr)))
        return false;
    group = parsed;
    return true;
}

std::string auctl_endpoint_text(const AuctlEndpoint &ep)
{
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &ep.group, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ep.port);
}

// The caller owns the descriptor and closes it; on failure it is closed here.
int auctl_open_sender(std::string &error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = with_errno("cannot create a UDP socket");
        return -1;
    }
    if (!set_send_options(fd, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Builds on the sender, so the one descriptor also sends with TTL 0 and loopback on.
int auctl_open_listener(const AuctlEndpoint &ep, std::string &error)
{
    const int fd = auctl_open_sender(error);
    if (fd < 0)
        return -1;
    if (!bind_and_join(fd, ep, error)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool auctl_send(int fd, const AuctlEndpoint &ep, const std::string &datagram,
                std::string &error)
{
    const sockaddr_in sa = socket_address(ep);
    const ssize_t sent = sendto(fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
    // UDP sends a datagram whole or not at all, so there is no partial count to handle. Success
    // means that the kernel accepted it, not that a daemon heard it.
    if (sent < 0) {
        error = with_errno("cannot send to " + auctl_endpoint_text(ep));
        return false;
    }
    return true;
}

bool auctl_receive(int fd, std::string &datagram, std::string &error)
{
    in_addr sender;
    return auctl_receive_from(fd, datagram, sender, error);
}

bool auctl_receive_from(int fd, std::string &datagram, in_addr &sender, std::string &error)
{
    // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut short.
    char buf[65536];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got =
        recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_size);
    // Zero is not a failure: an empty datagram returns true with an empty string. DATAGRAM and
    // SENDER are written only on success.
    if (got < 0) {
        error = with_errno("cannot receive");
        return false;
    }
    datagram.assign(buf, static_cast<size_t>(got));
    sender = from.sin_addr;
    return true;
}
