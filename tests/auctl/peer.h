// The other end for auctl in a test's sandbox: a socket on the control
// group that hears what auctl sends and sends what the daemon would.
#pragma once

#include <chrono>
#include <optional>
#include <string>

class Peer {
public:
    explicit Peer(unsigned port = 5010);  // joins 225.2.0.1 on PORT
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    void send(const std::string &datagram) const;
    // The next datagram on the group, our own looped-back ones included.
    std::optional<std::string> receive(std::chrono::milliseconds timeout) const;

private:
    int fd_ = -1;    // bound to the group, a member, TTL 0
    unsigned port_;  // the group's port this peer is bound to and sends to
};

// Waits until COUNT sockets of this network namespace are members of the
// group 225.2.0.1, so that a test sends only once auctl listens.
bool wait_for_group_members(int count, std::chrono::milliseconds timeout);
