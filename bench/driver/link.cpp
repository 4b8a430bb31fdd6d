// The driver's controller sockets.
#include "link.h"

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

#include "group.h"
#include "stats.h"

namespace {

constexpr int LISTENER_BUFFER = 8 << 20;               // never the driver's drop
constexpr int RECEIVE_SLICE_MS = 200;                  // one blocking receive at most
constexpr int64_t KEEP_ALIVE_NS = 10LL * 1000000000;   // a third of the watchdog's period

// One time for the whole process, not one per link.
int64_t keep_alive_last_ns = 0;  // when "active" was last sent

void link_receive_timeout(int fd, int ms)
{
    const timeval timeout = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

}  // namespace

BenchLink bench_link_open()
{
    BenchLink link;
    link.tx = bench_open_sender();
    link.rx = bench_open_member();
    bench_set_large_receive_buffer(link.rx, LISTENER_BUFFER);
    // Without this timeout a recv on a silent group would block for good, and the deadlines of the
    // waiting functions would never be checked.
    link_receive_timeout(link.rx, RECEIVE_SLICE_MS);
    return link;
}

bool bench_command(const BenchLink &link, std::string_view command)
{
    char text[512];
    const std::string_view word = BENCH_ADDRESS_WORD;
    // A command that does not fit is refused whole, never cut short. Exactly 512 bytes still pass,
    // as no terminator is added.
    if (word.size() + command.size() > sizeof text)
        return false;
    word.copy(text, word.size());
    command.copy(text + word.size(), command.size());
    return bench_send(link.tx, std::string_view(text, word.size() + command.size()));
}

// A blocking receive with a socket timeout: the cheapest wait there is, so
// that the driver adds as little as it can to what it times.
ssize_t bench_receive(const BenchLink &link, char *buffer, size_t size, int timeout_ms)
{
    const int64_t end = bench_now_ns() + int64_t{timeout_ms} * 1000000;
    for (;;) {
        const ssize_t length = recv(link.rx, buffer, size, 0);
        if (length >= 0)
            return length;
        // EAGAIN is the socket timeout running out, not a failure. The deadline is checked only
        // here, between slices: with 200 ms slices, a 250 ms timeout goes on after the first and
        // gives up after the second, at about 400 ms.
        if ((errno != EAGAIN && errno != EINTR) || bench_now_ns() >= end)
            return -1;
    }
}

bool bench_wait_for(const BenchLink &link, std::string_view text, int timeout_ms)
{
    const int64_t end = bench_now_ns() + int64_t{timeout_ms} * 1000000;
    char buffer[4096];
    while (bench_now_ns() < end) {
        const ssize_t length = bench_receive(link, buffer, sizeof buffer, RECEIVE_SLICE_MS);
        // The whole datagram must match, so a level of 4 is not taken for 40.
        if (length >= 0 && std::string_view(buffer, static_cast<size_t>(length)) == text)
            return true;
    }
    return false;
}

bool bench_wait_for_announcements(const BenchLink &link, int count, int timeout_ms)
{
    const int64_t end = bench_now_ns() + int64_t{timeout_ms} * 1000000;
    const std::string_view word = BENCH_ADDRESS_WORD;
    char buffer[4096];
    int seen = 0;
    while (seen < count && bench_now_ns() < end) {
        const ssize_t length = bench_receive(link, buffer, sizeof buffer, RECEIVE_SLICE_MS);
        // substr stops at the end of a shorter datagram, which then simply compares unequal.
        if (length >= 0 && std::string_view(buffer, static_cast<size_t>(length)).substr(0, word.size()) == word)
            seen++;
    }
    // The loop ends as soon as the count is reached, so seen never passes it; a count of 0
    // succeeds without reading.
    return seen == count;
}

void bench_drain(const BenchLink &link, int quiet_ms)
{
    link_receive_timeout(link.rx, quiet_ms > 0 ? quiet_ms : 1);  // 0 would mean no timeout
    char buffer[4096];
    // Each recv starts the timeout anew, so the loop ends only after a full quiet_ms without a
    // datagram; steady traffic keeps it reading.
    while (recv(link.rx, buffer, sizeof buffer, 0) >= 0 || errno == EINTR) {
    }
    // Puts back the slice that bench_receive relies on to look at its deadline in time.
    link_receive_timeout(link.rx, RECEIVE_SLICE_MS);
}

void bench_keep_alive(const BenchLink &link)
{
    // Cheap enough to call in every loop: after an "active" at 5 s, a call at 14 s sends nothing
    // and one at 15 s sends the next.
    if (bench_now_ns() - keep_alive_last_ns >= KEEP_ALIVE_NS)
        bench_say_active(link);
}

void bench_say_active(const BenchLink &link)
{
    bench_command(link, "active");
    keep_alive_last_ns = bench_now_ns();
}
