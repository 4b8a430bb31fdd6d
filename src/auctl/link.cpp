// Talking with the daemon: sending commands, waiting for announcements,
// changing an element and knowing whether it took.
#include "link.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "listen.h"
#include "host_address.h"
#include "settle.h"

namespace {

// What idle() is owed at the least: once a second.
constexpr auto IDLE_PERIOD = std::chrono::seconds(1);

}  // namespace

// The cast to the clock's own ticks keeps fractions, so 1.5 becomes 1500 ms, and drops whatever is
// finer than a tick.
AuctlSteady::time_point auctl_seconds_from_now(double s)
{
    return AuctlSteady::now() + std::chrono::duration_cast<AuctlSteady::duration>(
                                     std::chrono::duration<double>(s));
}

int auctl_poll_timeout(std::optional<AuctlSteady::time_point> deadline)
{
    if (!deadline)
        return -1;
    // Rounded up, because with 0.4 ms left a rounded-down 0 would make poll() return at once and
    // the caller's loop spin until the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - AuctlSteady::now());
    // A passed deadline must give 0, since poll() takes a negative timeout as no limit.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

bool auctl_send_command(int fd, const AuctlEndpoint &ep, const std::string &text,
                        std::string &error)
{
    return auctl_send(fd, ep, auctl_command(text), error);
}

int auctl_read_announcement(int fd, AuctlAnnouncement &ann, std::string &error, AuctlRefusal *refusal)
{
    std::string datagram;
    in_addr sender{};
    if (!auctl_receive_from(fd, datagram, sender, error))
        return AUCTL_READ_FAILED;
    // Another host's daemon may use the same group; its datagrams are dropped before parsing, so
    // ANN stays untouched.
    if (!host_has_address(sender))
        return AUCTL_READ_OTHER;
    if (auctl_parse_announcement(datagram, ann))
        return AUCTL_READ_ANNOUNCEMENT;
    if (refusal != nullptr && auctl_parse_refusal(datagram, *refusal))
        return AUCTL_READ_REFUSAL;
    return AUCTL_READ_OTHER;
}

int auctl_next_announcement(const AuctlLink &link, AuctlSteady::time_point deadline,
                            AuctlAnnouncement &ann, std::string &error, AuctlRefusal *refusal)
{
    while (!auctl_stop_requested) {
        // Runs before the deadline check, on every pass, so skipped datagrams can make it run more
        // often than once a second.
        if (link.idle)
            link.idle();
        const auto now = AuctlSteady::now();
        if (now >= deadline)
            return 0;
        pollfd pfd{link.fd, POLLIN, 0};
        const auto wake = link.idle ? std::min(deadline, now + IDLE_PERIOD) : deadline;
        const int ready = poll(&pfd, 1, auctl_poll_timeout(wake));
        // A signal lands here; going round again lets the loop condition see the stop flag.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = std::string("cannot wait for the daemon: ") + std::strerror(errno);
            return -1;
        }
        // Either the one-second wake for idle or the deadline itself; the top of the loop tells
        // which.
        if (ready == 0)
            continue;
        const int got = auctl_read_announcement(link.fd, ann, error, refusal);
        if (got == AUCTL_READ_FAILED || got == AUCTL_READ_REFUSAL)
            return got;
        if (got == AUCTL_READ_OTHER)
            continue;
        if (link.seen)
            link.seen(ann);
        return got;
    }
    return 0;
}

// True does not mean complete: at the deadline or on a stop STATE keeps what had arrived, possibly
// nothing, and the caller has to look.
bool auctl_ask_state(const AuctlLink &link, AuctlSteady::time_point deadline,
                     AuctlState &state, std::string &error)
{
    if (!auctl_send_command(link.fd, link.ep, "state", error))
        return false;
    AuctlAnnouncement ann;
    while (!auctl_state_complete(state)) {
        const int got = auctl_next_announcement(link, deadline, ann, error);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        auctl_state_update(state, ann);
    }
    return true;
}

AuctlChangeResult auctl_change(const AuctlLink &link, const std::string &tag,
                                 const std::string &value, bool relative,
                                 AuctlSteady::time_point deadline)
{
    // Starts out as failed, so the early returns below only need the error text already set.
    AuctlChangeResult result;
    const std::string text = relative ? auctl_add_text(tag, value) : auctl_set_text(tag, value);
    if (!auctl_send_command(link.fd, link.ep, text, result.error))
        return result;
    // A daemon that took the value announces it at once; half the time
    // left is ample, and leaves the other half for asking the state.
    const auto confirm_by = AuctlSteady::now() + (deadline - AuctlSteady::now()) / 2;
    AuctlSettle s = auctl_settle_start(tag, value, relative);
    AuctlVerdict verdict = AuctlVerdict::open;
    AuctlAnnouncement ann;
    AuctlRefusal refusal;
    while (verdict == AuctlVerdict::open) {
        // With 1 s in all, the first wait ends at 0.5 s; once the state has been asked for,
        // waiting runs to the full deadline.
        const int got = auctl_next_announcement(link, s.asked ? deadline : confirm_by, ann,
                                                result.error, &refusal);
        if (got == AUCTL_READ_FAILED)
            return result;
        if (got == AUCTL_READ_REFUSAL) {
            verdict = auctl_settle_refused(s, refusal);
            continue;
        }
        if (got == AUCTL_READ_ANNOUNCEMENT) {
            verdict = auctl_settle_take(s, ann);
            continue;
        }
        // Time ran out or a stop was asked for. If the verdict is still open, the first time leads
        // to asking for the state, the second ends the loop.
        verdict = auctl_settle_end(s);
        if (verdict != AuctlVerdict::open || s.asked || auctl_stop_requested)
            break;
        s.asked = true;
        if (!auctl_send_command(link.fd, link.ep, "state", result.error))
            return result;
    }
    switch (verdict) {
    case AuctlVerdict::taken: result.outcome = AuctlOutcome::taken; break;
    case AuctlVerdict::not_taken: result.outcome = AuctlOutcome::not_taken; break;
    case AuctlVerdict::unread: result.outcome = AuctlOutcome::unread; break;
    case AuctlVerdict::refused: result.outcome = AuctlOutcome::refused; break;
    // Still open after both waits, or cut short by a stop signal.
    case AuctlVerdict::open: result.outcome = AuctlOutcome::no_answer; break;
    }
    result.answer = std::move(s.answer);
    result.now = std::move(s.now);
    result.reason = std::move(s.reason);
    return result;
}
