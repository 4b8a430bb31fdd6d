// Talking with the daemon: sending commands, waiting for announcements,
// changing an element and knowing whether it took.
#include "link.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "listen.h"
#include "host_address.h"
#include "output.h"
#include "values.h"

namespace {

// What idle() is owed at the least: once a second.
constexpr auto IDLE_PERIOD = std::chrono::seconds(1);

// Waits until DEADLINE for an announcement of TAG (any announcement when
// TAG is empty); the others only go to link.seen. 1 with ANN set, 0 at the
// deadline, -1 with ERROR set.
int next_of(const auctl_link &link, const std::string &tag, auctl_steady::time_point deadline,
            auctl_announcement &ann, std::string &error)
{
    for (;;) {
        const int got = auctl_next_announcement(link, deadline, ann, error);
        if (got <= 0 || tag.empty() || ann.element == tag)
            return got;
    }
}

// The gain VALUE moved by DELTA, within 0..100. False when VALUE is no
// whole number.
bool moved_gain(const std::string &value, int delta, std::string &target)
{
    if (value.empty() || value.size() > 3 ||
        value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    target = std::to_string(std::clamp(std::stoi(value) + delta, 0, 100));
    return true;
}

}  // namespace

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

int auctl_read_announcement(int fd, auctl_announcement &ann, std::string &error)
{
    std::string datagram;
    in_addr sender{};
    if (!auctl_receive_from(fd, datagram, sender, error))
        return -1;
    return host_has_address(sender) && auctl_parse_announcement(datagram, ann) ? 1 : 0;
}

int auctl_next_announcement(const auctl_link &link, auctl_steady::time_point deadline,
                            auctl_announcement &ann, std::string &error)
{
    while (!auctl_stop_requested) {
        if (link.idle)
            link.idle();
        const auto now = auctl_steady::now();
        if (now >= deadline)
            return 0;
        pollfd pfd{link.fd, POLLIN, 0};
        const auto wake = link.idle ? std::min(deadline, now + IDLE_PERIOD) : deadline;
        const int ready = poll(&pfd, 1, auctl_poll_timeout(wake));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            error = std::string("cannot wait for the daemon: ") + std::strerror(errno);
            return -1;
        }
        if (ready == 0)
            continue;
        const int got = auctl_read_announcement(link.fd, ann, error);
        if (got < 0)
            return -1;
        if (got == 0)
            continue;
        if (link.seen)
            link.seen(ann);
        return 1;
    }
    return 0;
}

bool auctl_ask_state(const auctl_link &link, auctl_steady::time_point deadline,
                     auctl_state &state, std::string &error)
{
    if (!auctl_send_command(link.fd, link.ep, "state", error))
        return false;
    auctl_announcement ann;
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

auctl_change_result auctl_change(const auctl_link &link, const std::string &tag,
                                 const std::string &value, auctl_steady::time_point deadline)
{
    auctl_change_result result;
    result.target = value;
    if (!auctl_send_command(link.fd, link.ep, auctl_set_text(tag, value), result.error))
        return result;
    // A daemon that took the value announces it at once; half the time
    // left is ample, and leaves the other half for asking the state.
    const auto confirm_by = auctl_steady::now() + (deadline - auctl_steady::now()) / 2;
    const auto ended = [&result](auctl_outcome outcome, const std::string &now) {
        result.outcome = outcome;
        result.now = now;
        result.now_known = true;
        return result;
    };
    auctl_announcement ann;
    bool probing = false;
    std::string previous;                // the element announced just before
    std::optional<std::string> held;     // play(port) after "+", until the next one tells
    for (;;) {
        const int got = next_of(link, "", probing ? deadline : confirm_by, ann, result.error);
        if (got < 0)
            return result;
        // An answer to "state" (ours or another client's) is play(port),
        // record(port), record(gain), play(gain) back to back; a port the
        // daemon selected is followed by its side's gain instead. So after
        // "+" a port that belongs to such an answer says nothing of the change.
        if (held && got > 0 && ann.element == "record(port)") {
            if (probing)
                return ended(auctl_outcome::not_taken, *held);
            held.reset();
        } else if (held) {
            return ended(auctl_outcome::taken, *held);
        }
        if (got == 0 && probing) {
            result.outcome = auctl_outcome::no_answer;
            return result;
        }
        if (got == 0) {
            probing = true;
            if (!auctl_send_command(link.fd, link.ep, "state", result.error))
                return result;
            continue;
        }
        const bool in_state_answer = previous == "play(port)" && ann.element == "record(port)";
        previous = ann.element;
        if (ann.element != tag)
            continue;
        if (value != "+") {
            // -1 is the daemon's word for a gain it could not read back
            // after writing it: whether the value took is not known.
            if (ann.value == "-1" && ann.value != value)
                return ended(auctl_outcome::unread, ann.value);
            if (ann.value == value)
                return ended(auctl_outcome::taken, ann.value);
            if (probing)  // the state's answer: the element holds another value
                return ended(auctl_outcome::not_taken, ann.value);
            continue;
        }
        if (tag == "play(port)")
            held = ann.value;
        else if (!in_state_answer)
            return ended(auctl_outcome::taken, ann.value);
        else if (probing)
            return ended(auctl_outcome::not_taken, ann.value);
    }
}

auctl_change_result auctl_change_by(const auctl_link &link, const std::string &tag, int delta,
                                    auctl_steady::time_point deadline)
{
    auctl_change_result result;
    if (!auctl_send_command(link.fd, link.ep, "state", result.error))
        return result;
    auctl_announcement ann;
    const int got = next_of(link, tag, deadline, ann, result.error);
    if (got < 0)
        return result;
    if (got == 0) {
        result.outcome = auctl_outcome::no_answer;
        return result;
    }
    if (!moved_gain(ann.value, delta, result.target)) {
        result.error = "cannot change " + auctl_element_name(*auctl_find_tag(tag)) +
                       ": it is '" + auctl_visible(ann.value) + "', not a number from 0 to 100";
        return result;
    }
    return auctl_change(link, tag, result.target, deadline);
}
