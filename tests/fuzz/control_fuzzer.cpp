// Fuzzes the daemon's handling of control messages: each input is one
// datagram sent to the control group, where an interpreter set up as the
// daemon sets it up reads and executes it through its real control
// channel. After every input the daemon must still obey a good command:
// announce it, apply it to the mixer and read the level back; and it must
// not have announced more than the input's commands ask for.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "announcement_bound.h"
#include "fuzz_support.h"
#include "socket.h"

namespace {

constexpr const char *GROUP = "225.2.0.1";
constexpr int PORT = 5010;
constexpr size_t LARGEST_DATAGRAM = 65507;  // what one IPv4 UDP datagram can carry
constexpr auto OBEY_TIMEOUT = std::chrono::seconds(10);

Tcl_Interp *interp = nullptr;
int group_fd = -1;       // sends to the group and hears it, the daemon's datagrams included
unsigned good_count = 0; // good commands sent so far

// The control group and port.
AuctlEndpoint group_endpoint()
{
    AuctlEndpoint ep{};
    ep.group.s_addr = inet_addr(GROUP);
    ep.port = PORT;
    return ep;
}

// A controller's socket on the group, as a controller on this host has it.
int open_group_socket()
{
    std::string error;
    const int fd = auctl_open_listener(group_endpoint(), error);
    if (fd < 0)
        fuzz_fail(error);
    int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return fd;
}

// Sends one datagram to the control group.
void send_datagram(const void *data, size_t size)
{
    std::string error;
    if (!auctl_send(group_fd, group_endpoint(), std::string(static_cast<const char *>(data), size), error))
        fuzz_fail(error);
}

// What the group socket heard since the input was sent: the datagrams
// this target sent itself (the input, the good command) are not counted.
struct Heard {
    std::string input;
    std::string command;
    int others = 0;  // everything else: the daemon's announcements
};

// True when the announcement has arrived; other datagrams are counted.
bool heard(const std::string &announcement, Heard &seen)
{
    char buffer[LARGEST_DATAGRAM];
    for (;;) {
        ssize_t n = recv(group_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0)
            return false;
        const std::string datagram(buffer, static_cast<size_t>(n));
        if (datagram == announcement)
            return true;
        if (datagram != seen.input && datagram != seen.command)
            ++seen.others;
    }
}

// Runs the daemon's event loop until it has announced the text.
void serve_until_announced(const std::string &announcement, Heard &seen)
{
    const auto end = std::chrono::steady_clock::now() + OBEY_TIMEOUT;
    while (std::chrono::steady_clock::now() < end) {
        while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT) != 0) {
        }
        if (heard(announcement, seen))
            return;
        pollfd wait = {group_fd, POLLIN, 0};
        poll(&wait, 1, 1);
    }
    fuzz_fail("the daemon no longer obeys: \"" + announcement + "\" never came");
}

// Sends a good command and checks that the daemon carried it out, and that
// since the input it announced no more than the input's commands ask for
// (a storm that the input starts shows here, or after the next input). The
// announcement is the level the mixer took, which the input may have
// announced too: a second command with another level follows, so that an
// answer matched early only makes the count smaller, and its own
// announcement is then skipped, not counted.
void check_daemon_obeys(const std::string &input)
{
    const auto start = std::chrono::steady_clock::now();
    const int first = static_cast<int>(good_count++ % 101);
    const std::string command = "*/au_ctrl/* set play(gain) " + std::to_string(first) + ".5";
    send_datagram(command.data(), command.size());
    Heard seen{input, command};
    serve_until_announced("*/au_ctrl/* play(gain) " + std::to_string(first), seen);
    const long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    const int allowed = announcement_allowance(input) + publisher_allowance(seconds);
    if (seen.others > allowed)
        fuzz_fail(std::to_string(seen.others) + " announcements where " + std::to_string(allowed) +
                  " were allowed");

    const int level = (first + 50) % 101;
    const std::string second = "*/au_ctrl/* set play(gain) " + std::to_string(level);
    send_datagram(second.data(), second.size());
    Heard ignored{input, second};
    serve_until_announced("*/au_ctrl/* play(gain) " + std::to_string(level), ignored);

    const char *element = Tcl_GetVar2(interp, "play", "gain", TCL_GLOBAL_ONLY);
    if (element == nullptr || std::to_string(level) != element)
        fuzz_fail("play(gain) reads \"" + std::string(element ? element : "(none)") +
                  "\" after the good command set " + std::to_string(level));
    const int word = level | level << 8;
    if (fuzz_mixer_state().pcm != word)
        fuzz_fail("the mixer's PCM level is not " + std::to_string(level));
}

}  // namespace

// Starts the daemon's interpreter in a sandbox and checks that it obeys from the start.
extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    fuzz_enter_sandbox(*argv);
    group_fd = open_group_socket();
    interp = fuzz_daemon_interp();
    check_daemon_obeys("*/au_ctrl/* state");  // the start-up announcements, as many as "state" gives
    return 0;
}

// One input: one datagram, then a good command that must still be obeyed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const size_t length = size < LARGEST_DATAGRAM ? size : LARGEST_DATAGRAM;
    send_datagram(data, length);
    check_daemon_obeys(std::string(reinterpret_cast<const char *>(data), length));
    return 0;
}
