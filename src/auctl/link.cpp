// Talking with the daemon: sending commands, waiting for announcements.
#include "link.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

auctl_steady::time_point auctl_seconds_from_now(double s)
{
    return auctl_steady::now() + std::chrono::duration_cast<auctl_steady::duration>(
                                     std::chrono::duration<double>(s));
}

int auctl_poll_timeout(std::optional<auctl_steady::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - auctl_steady::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool auctl_send_command(int fd, const auctl_endpoint &ep, const std::string &text,
                        std::string &error)
{
    return auctl_send(fd, ep, auctl_command(text), error);
}

int auctl_next_announcement(int fd, auctl_steady::time_point deadline, auctl_announcement &ann,
                            std::string &error)
{
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, auctl_poll_timeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = std::string("cannot wait for the daemon: ") + std::strerror(errno);
            return -1;
        }
        if (ready == 0)
            return 0;
        std::string datagram;
        if (!auctl_receive(fd, datagram, error))
            return -1;
        if (auctl_parse_announcement(datagram, ann))
            return 1;
    }
}

bool auctl_ask_state(int fd, const auctl_endpoint &ep, double timeout, auctl_state &state,
                     std::string &error)
{
    if (!auctl_send_command(fd, ep, "state", error))
        return false;
    const auto deadline = auctl_seconds_from_now(timeout);
    auctl_announcement ann;
    while (!auctl_state_complete(state)) {
        const int got = auctl_next_announcement(fd, deadline, ann, error);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        auctl_state_update(state, ann);
    }
    return true;
}
