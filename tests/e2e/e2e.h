// Shared helpers of the end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "daemon.h"

constexpr const char *PID_FILE = "/var/tmp/nuv_audioctl.pid";

// The daemon's report of a failed control message, as each line begins.
constexpr const char *REPORT = "nuv_audioctl: control message failed: ";

// How much the daemon's resident memory may grow under a flood it must
// shed, in KiB.
constexpr long MEMORY_GROWTH_BOUND_KIB = 1024;

// A file's whole text, as its bytes; "" when it cannot be read.
inline std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The pid file's text.
inline std::string read_pid_file()
{
    return read_text(PID_FILE);
}

// True when the process ended normally with this status.
inline bool exited_with(const std::optional<int> &status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

inline bool pid_file_exists()
{
    struct stat st;
    return lstat(PID_FILE, &st) == 0;
}

// Counts the occurrences of a text in another.
inline int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits until the simulated mixer holds the value: a command's
// announcement comes before the mixer request that carries it out.
inline std::string wait_sim(const SimMixer &sim, const std::string &key, const std::string &value,
                            std::chrono::milliseconds timeout = 2s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string now = sim.get(key);
    while (now != value && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(10ms);
        now = sim.get(key);
    }
    return now;
}

// A daemon on a default simulated mixer, with a controller that has read
// its four start-up announcements.
class RunningDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon_.emplace(sim_);
        startup_ = controller_.startup_announcements();
        ASSERT_EQ(startup_.size(), 4u) << daemon_->stderr_text();
    }

    SimMixer sim_;
    Controller controller_;
    std::optional<Daemon> daemon_;
    std::vector<std::string> startup_;
};
