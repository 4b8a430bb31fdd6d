// Group sockets for the benchmark programs.
#include "group.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

namespace {

// A benchmark cannot go on without its sockets: say which call failed and stop.
void bench_require(bool ok, const char *what)
{
    if (ok)
        return;
    std::fprintf(stderr, "bench: %s: %s (run inside tools/sandbox)\n", what, std::strerror(errno));
    std::exit(2);
}

// TTL 0 keeps every datagram on this host; loopback delivers it to the
// other members here.
void bench_multicast_local(int fd)
{
    unsigned char ttl = 0;
    unsigned char loop = 1;
    bench_require(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0, "ttl");
    bench_require(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0, "loopback");
}

}  // namespace

sockaddr_in bench_group_address()
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(BENCH_PORT);
    addr.sin_addr.s_addr = inet_addr(BENCH_GROUP);
    return addr;
}

// Bound to the group address itself, so it hears the group and nothing else.
int bench_open_member()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bench_require(fd >= 0, "socket");
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in addr = bench_group_address();
    bench_require(bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0, "bind");
    ip_mreq mreq = {};
    mreq.imr_multiaddr = addr.sin_addr;
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    bench_require(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0, "join group");
    bench_multicast_local(fd);
    return fd;
}

int bench_open_sender()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bench_require(fd >= 0, "socket");
    bench_multicast_local(fd);
    return fd;
}

void bench_set_buffers(int fd, int bytes)
{
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// SO_RCVBUFFORCE needs CAP_NET_ADMIN, which the sandbox's root has; the
// ordinary option is the fallback.
void bench_set_large_receive_buffer(int fd, int bytes)
{
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool bench_send(int fd, std::string_view text)
{
    const sockaddr_in to = bench_group_address();
    return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to)
           == static_cast<ssize_t>(text.size());
}
