// The control group as the benchmark programs see it: sockets bound and
// joined the way the daemon's own channel is, and senders that reach it.
//
// Shared by the bare echo, the minimal Tcl process and the driver, so that
// every party of a measurement opens its sockets the same way. Plain C
// calls, not auctl_socket (src/auctl/socket.h), whose std::string would
// load the C++ library into the baselines.
#pragma once

#include <cstddef>
#include <netinet/in.h>
#include <string_view>

constexpr const char *BENCH_GROUP = "225.2.0.1";
constexpr int BENCH_PORT = 5010;
constexpr int BENCH_DAEMON_BUFFER = 65536;  // what the daemon gives its control socket
constexpr const char *BENCH_ADDRESS_WORD = "*/au_ctrl/* ";

// The group and port as a socket address.
sockaddr_in bench_group_address();

// A socket bound to the group and port and joined to the group, sending
// with TTL 0 and loopback on: what the daemon's control channel is.
// Exits with a message when the network refuses (outside a sandbox).
int bench_open_member();

// A socket that sends to the group from an ephemeral port, TTL 0.
int bench_open_sender();

// Both kernel buffers of a socket at the given size, as the daemon sets them.
void bench_set_buffers(int fd, int bytes);

// A receive buffer larger than the system limit allows ordinary sockets,
// so that the driver itself never drops what it measures.
void bench_set_large_receive_buffer(int fd, int bytes);

// Sends one datagram to the group; false when the system refused it.
bool bench_send(int fd, std::string_view text);
