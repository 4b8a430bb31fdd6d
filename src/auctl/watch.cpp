// auctl watch: the daemon's state first, then every change it announces
// (every announcement with --all), one line each, flushed at once so that
// a pipe sees them as they come.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "link.h"
#include "listen.h"

namespace {

// The earlier of two optional moments.
std::optional<AuctlSteady::time_point> earliest(std::optional<AuctlSteady::time_point> a,
                                                 std::optional<AuctlSteady::time_point> b)
{
    if (!a || !b)
        return a ? a : b;
    return std::min(*a, *b);
}

// Ends a watch at its --timeout: as asked, unless a --count was not
// reached, which a script that waits for so many changes must be told.
int timed_out(const AuctlRequest &req, long changes)
{
    if (req.count == 0)
        return 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", req.timeout);
    return auctl_fail("watch: " + std::to_string(changes) + " of " + std::to_string(req.count) +
                      " announcements came within " + seconds + " s");
}

}  // namespace

int auctl_run_watch(const AuctlRequest &req)
{
    const int fd = auctl_open_listening(req);
    if (fd < 0)
        return 1;
    std::string error;
    if (!auctl_send_command(fd, req.ep, "state", error))
        return auctl_fail(error);
    std::optional<AuctlSteady::time_point> end;
    if (req.timeout > 0)
        end = auctl_seconds_from_now(req.timeout);
    AuctlStatePhase phase;
    AuctlView view{req.all, {}};
    const auto phase_end = auctl_seconds_from_now(req.answer_timeout);
    long changes = 0;
    while (!auctl_stop_requested && (req.count == 0 || changes < req.count)) {
        const auto deadline = earliest(end, phase.over ? std::nullopt : std::optional(phase_end));
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, auctl_poll_timeout(deadline));
        if (ready < 0)
            continue;  // a signal: the loop condition decides
        if (ready == 0 && end && AuctlSteady::now() >= *end) {
            close(fd);
            return timed_out(req, changes);
        }
        if (ready == 0) {
            auctl_state_phase_end(phase);
            continue;
        }
        AuctlAnnouncement ann;
        bool got = false, printed = false;
        if (!auctl_print_one_datagram(fd, req.json, view, ann, got, printed, error))
            return error.empty() ? 1 : auctl_fail(error);  // empty: stdout failed, as said
        const bool first_state = got && auctl_state_phase_take(phase, ann);
        if (printed && !first_state)
            ++changes;
    }
    close(fd);
    return 0;
}
