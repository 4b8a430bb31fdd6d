// Group sockets for the benchmark programs, opened as auctl opens its own.
#include "group.h"

#include "socket.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>

namespace {

// The control group and port, as the group socket takes them.
auctl_endpoint bench_endpoint()
{
    auctl_endpoint ep{};
    ep.group.s_addr = inet_addr(BENCH_GROUP);
    ep.port = BENCH_PORT;
    return ep;
}

// A socket of the group socket library, or the reason why not and the end of the run.
int bench_socket(int fd, const std::string &error)
{
    if (fd < 0) {
        std::fprintf(stderr, "bench: %s (run inside tools/sandbox)\n", error.c_str());
        std::exit(2);
    }
    return fd;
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
    std::string error;
    return bench_socket(auctl_open_listener(bench_endpoint(), error), error);
}

int bench_open_sender()
{
    std::string error;
    return bench_socket(auctl_open_sender(error), error);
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
    std::string error;
    return auctl_send(fd, bench_endpoint(), std::string(text), error);
}
