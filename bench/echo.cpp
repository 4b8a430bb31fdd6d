// bench_echo: the bare multicast echo the daemon's command path is measured
// against. It does what the daemon does for a "set" command with nothing in
// between: one datagram in on the group, one announcement out to the group.
//
// "*/au_ctrl/* set TAG VALUE" is answered with "*/au_ctrl/* TAG VALUE", the
// daemon's announcement. Everything else, its own announcements coming back
// over loopback included, is read and dropped, as the daemon does.
#include "group.h"

#include <cstring>
#include <string_view>
#include <sys/socket.h>

namespace {

constexpr std::string_view SET_PREFIX = "*/au_ctrl/* set ";

// The announcement for a "set" command, built in place over the command:
// the address word moves forward over "set ".
std::string_view echo_answer(char *datagram, size_t length)
{
    const std::string_view text(datagram, length);
    if (text.substr(0, SET_PREFIX.size()) != SET_PREFIX)
        return {};
    const size_t word = std::strlen(BENCH_ADDRESS_WORD);
    const size_t skip = SET_PREFIX.size() - word;
    std::memmove(datagram + skip, datagram, word);
    return std::string_view(datagram + skip, length - skip);
}

}  // namespace

int main()
{
    const int fd = bench_open_member();
    bench_set_buffers(fd, BENCH_DAEMON_BUFFER);
    char datagram[4096];
    for (;;) {
        const ssize_t length = recv(fd, datagram, sizeof datagram, 0);
        if (length <= 0)
            continue;
        const std::string_view answer = echo_answer(datagram, static_cast<size_t>(length));
        if (!answer.empty())
            bench_send(fd, answer);
    }
}
