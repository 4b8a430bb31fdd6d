// Talking with the daemon: commands go out on a socket that is a member of
// the group, and the announcements that answer them come back on it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "protocol.h"
#include "socket.h"
#include "state.h"

using auctl_steady = std::chrono::steady_clock;

// How long auctl waits for the daemon's answer unless told otherwise.
constexpr double AUCTL_DEFAULT_ANSWER_TIMEOUT = 1.0;

// The moment S seconds (fractions allowed) from now.
auctl_steady::time_point auctl_seconds_from_now(double s);

// Milliseconds for poll() until DEADLINE; -1 to wait without limit.
int auctl_poll_timeout(std::optional<auctl_steady::time_point> deadline);

// Sends the command text TEXT ("state", "set record(gain) 40") to the group.
bool auctl_send_command(int fd, const auctl_endpoint &ep, const std::string &text,
                        std::string &error);

// Waits until DEADLINE for the next announcement on FD, skipping every
// other datagram. 1 with ANN set, 0 at the deadline, -1 with ERROR set.
int auctl_next_announcement(int fd, auctl_steady::time_point deadline, auctl_announcement &ann,
                            std::string &error);

// Sends "state" and collects the answer into STATE until it is complete or
// TIMEOUT seconds have passed. False with ERROR set on a socket failure.
bool auctl_ask_state(int fd, const auctl_endpoint &ep, double timeout, auctl_state &state,
                     std::string &error);
