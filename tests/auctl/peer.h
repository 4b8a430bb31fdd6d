// The other end for auctl in a test's sandbox: a socket on the control
// group that hears what auctl sends and sends what the daemon would.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class Peer {
public:
    explicit Peer(unsigned port = 5010);  // joins 225.2.0.1 on PORT
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    void send(const std::string &datagram) const;
    // Sends DATAGRAM to the group as if from ADDRESS, an address of no
    // interface here: another host's, forged onto loopback.
    static void send_from(const std::string &address, const std::string &datagram);
    // The next datagram on the group, our own looped-back ones included.
    std::optional<std::string> receive(std::chrono::milliseconds timeout) const;

private:
    int fd_ = -1;    // bound to the group, a member, TTL 0
    unsigned port_;  // the group's port this peer is bound to and sends to
};

// Waits until COUNT sockets of this network namespace are members of the
// group 225.2.0.1, so that a test sends only once auctl listens.
bool wait_for_group_members(int count, std::chrono::milliseconds timeout);

// A stand-in for the daemon on the group: it announces each value it is
// set to (or the sum, within 0..100, after "add") (as the daemon does after applying it; a port followed by its
// side's gain), answers "state" with its four elements in the daemon's
// order (play(port), record(port), record(gain), play(gain)), and leaves unannounced the values it refuses. It can be
// silent from the start, or fall silent after a number of sets, as a
// daemon that ended.
class FakeDaemon {
public:
    struct Behaviour {
        bool answers = true;            // false: no daemon at all
        std::set<std::string> refused;  // values it does not take (not announced)
        int sets_before_silence = -1;   // falls silent after this many sets; -1: never
    };
    explicit FakeDaemon(Behaviour how);
    ~FakeDaemon();
    FakeDaemon(const FakeDaemon &) = delete;
    FakeDaemon &operator=(const FakeDaemon &) = delete;

    // The command texts it heard, in order, without "active".
    std::vector<std::string> heard() const;

private:
    void serve();
    void take(const std::string &text);

    Behaviour how_;
    Peer peer_;
    std::vector<std::pair<std::string, std::string>> state_;  // element, value
    std::vector<std::string> heard_;
    int sets_ = 0;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
