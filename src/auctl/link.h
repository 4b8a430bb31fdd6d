// Talking with the daemon: commands go out on a socket that is a member of
// the group, and the announcements that answer them come back on it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "datagram.h"
#include "socket.h"
#include "state.h"

using AuctlSteady = std::chrono::steady_clock;

// How long auctl waits for the daemon's answer unless told otherwise.
constexpr double AUCTL_DEFAULT_ANSWER_TIMEOUT = 1.0;

// The moment S seconds (fractions allowed) from now.
AuctlSteady::time_point auctl_seconds_from_now(double s);

// Milliseconds for poll() until DEADLINE; -1 to wait without limit.
int auctl_poll_timeout(std::optional<AuctlSteady::time_point> deadline);

// A listening socket on the group, and what its user wants done while
// auctl waits on it: session prints every announcement and keeps the
// daemon alive meanwhile; the single commands want neither.
struct AuctlLink {
    int fd;
    AuctlEndpoint ep;
    std::function<void(const AuctlAnnouncement &)> seen;  // each announcement read, if set
    std::function<void()> idle;  // at least once a second while waiting, if set
};

// Sends the command text TEXT ("state", "set record(gain) 40") to the group.
bool auctl_send_command(int fd, const AuctlEndpoint &ep, const std::string &text,
                        std::string &error);

// What one datagram from FD was.
constexpr int AUCTL_READ_FAILED = -1;       // ERROR says why
constexpr int AUCTL_READ_OTHER = 0;         // neither of the two below: passed by
constexpr int AUCTL_READ_ANNOUNCEMENT = 1;  // an announcement sent from this host: ANN holds it
constexpr int AUCTL_READ_REFUSAL = 2;       // a refusal notice sent from this host, where
                                            // REFUSAL is given: it holds it

// Reads one waiting datagram from FD.
int auctl_read_announcement(int fd, AuctlAnnouncement &ann, std::string &error,
                            AuctlRefusal *refusal = nullptr);

// Waits until DEADLINE for the next announcement (or refusal notice, where
// REFUSAL is given), skipping every other datagram. What
// auctl_read_announcement returns for it, or 0 at the deadline or when a
// stop was asked for.
int auctl_next_announcement(const AuctlLink &link, AuctlSteady::time_point deadline,
                            AuctlAnnouncement &ann, std::string &error,
                            AuctlRefusal *refusal = nullptr);

// Sends "state" and collects the answer into STATE until it is complete or
// DEADLINE has come. False with ERROR set on a socket failure.
bool auctl_ask_state(const AuctlLink &link, AuctlSteady::time_point deadline,
                     AuctlState &state, std::string &error);

// How a change ended.
enum class AuctlOutcome {
    taken,      // the daemon announced the element with the value sent
    not_taken,  // the daemon answered, but the element does not hold the value
    unread,     // the daemon announced the gain as -1: it could not read it back from the mixer
    refused,    // the daemon said it refused the change: REASON says why
    no_answer,  // nothing answered before the deadline
    failed,     // the socket could not be used
};

struct AuctlChangeResult {
    AuctlOutcome outcome = AuctlOutcome::failed;
    std::vector<AuctlAnnouncement> answer;  // taken, refused: what the daemon announced for the change
    std::string now;     // not_taken, unread: the element's value
    std::string reason;  // refused: the daemon's reason
    std::string error;   // failed: why
};

// Writes VALUE into the element TAG ("set"), or with RELATIVE adds the
// signed whole number VALUE to the gain TAG ("add"), and waits until
// DEADLINE for the daemon's announcements of it (AuctlSettle decides).
// Without one by half the time left, asks for the state, to tell a daemon
// that did not take the value from no daemon at all; the whole wait ends
// by DEADLINE.
AuctlChangeResult auctl_change(const AuctlLink &link, const std::string &tag,
                                 const std::string &value, bool relative,
                                 AuctlSteady::time_point deadline);
