// The driver's side of the control group: a sender for commands and a
// listener that hears everything on the group.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

// The driver's two sockets.
struct BenchLink {
    int tx;  // sends commands from an ephemeral port
    int rx;  // member of the group with a large buffer: hears commands and announcements
};

BenchLink bench_link_open();

// Sends the address word followed by the command text.
bool bench_command(const BenchLink &link, std::string_view command);

// The next datagram on the group within the timeout (at most about
// 200 ms more); its length, or -1 when none came.
ssize_t bench_receive(const BenchLink &link, char *buffer, size_t size, int timeout_ms);

// Waits for a datagram with exactly this text, skipping others.
bool bench_wait_for(const BenchLink &link, std::string_view text, int timeout_ms);

// Waits for this many datagrams that start with the address word.
bool bench_wait_for_announcements(const BenchLink &link, int count, int timeout_ms);

// Reads and drops datagrams until the group has been quiet for quiet_ms.
void bench_drain(const BenchLink &link, int quiet_ms);

// Sends "active" when ten seconds have passed since the last one, so that
// the daemon's watchdog (first check 20 s after start, then every 30 s)
// never ends it during a measurement.
void bench_keep_alive(const BenchLink &link);

// Sends "active" now and restarts the keep-alive period.
void bench_say_active(const BenchLink &link);
