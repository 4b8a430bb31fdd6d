// End-to-end test support: the real nuv_audioctl binary on the simulated
// mixer, and a controller socket on the control group.
//
// Both run inside the test's own sandbox (tools/sandbox is the test
// launcher), so the group, the port and /var/tmp are private to the test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sim_mixer.h"

using namespace std::chrono_literals;

// A running daemon, its standard output and standard error kept in files.
// The destructor kills a daemon that is still running.
class Daemon {
public:
    // Starts the daemon on the simulator, with extra "NAME=value" entries
    // in its environment and the given command-line arguments; a launcher
    // (such as {"valgrind", "-q"}) runs the daemon when one is given.
    explicit Daemon(const SimMixer &sim, std::vector<std::string> extra_env = {},
                    std::vector<std::string> args = {}, std::vector<std::string> launcher = {});
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;

    pid_t pid() const { return pid_; }
    void send_signal(int sig) const;
    // True while the process has not ended.
    bool running();
    // The wait status once the process ended within the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    std::string stdout_text() const;
    std::string stderr_text() const;
    // Waits until standard error holds the text.
    bool wait_stderr(const std::string &text, std::chrono::milliseconds timeout) const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string dir_;  // holds stdout and stderr
};

// The daemon's standard error without the lines it says at start: the
// mixer it opened (an OSS mixer or an ALSA card) and where it listens,
// wherever those lines are.
std::string daemon_errors(const Daemon &daemon);

// A controller: bound to the control group and port like the daemon,
// a member of the group, sending with TTL 0 and hearing itself back.
class Controller {
public:
    Controller();
    ~Controller();
    Controller(const Controller &) = delete;
    Controller &operator=(const Controller &) = delete;

    // Sends one datagram holding exactly the text.
    void send(const std::string &datagram) const;
    // Sends "*/au_ctrl/* " and the command text.
    void command(const std::string &text) const { send("*/au_ctrl/* " + text); }
    // The next datagram on the group, whoever sent it.
    std::optional<std::string> receive(std::chrono::milliseconds timeout) const;
    // The next announcement ("*/au_ctrl/* ELEMENT VALUE"), other datagrams skipped.
    std::optional<std::string> next_announcement(std::chrono::milliseconds timeout) const;
    // Every announcement that arrives within the period.
    std::vector<std::string> announcements_for(std::chrono::milliseconds period) const;
    // The next notice ("*/au_ctrl/* started|ended|refused ..."), other datagrams skipped.
    std::optional<std::string> next_notice(std::chrono::milliseconds timeout) const;
    // Waits for this announcement; the ones before it are skipped.
    bool wait_for(const std::string &announcement, std::chrono::milliseconds timeout) const;
    // Reads the daemon's four start-up announcements.
    std::vector<std::string> startup_announcements() const;

private:
    // The next datagram the predicate wants, others skipped.
    std::optional<std::string> next_wanted(std::chrono::milliseconds timeout,
                                           bool (*wanted)(const std::string &)) const;

    int fd_ = -1;
};

// A socket bound to the control group and port, a member of the group,
// sending with TTL 0, with a receive buffer for bursts; throws when the
// network refuses (outside a sandbox).
int group_member_socket();

// True when the datagram is an announcement by the daemon.
bool is_announcement(const std::string &datagram);

// True when the datagram is a notice by the daemon: its start, its end or
// a refusal, which a controller that knows only the elements passes by.
bool is_notice(const std::string &datagram);
