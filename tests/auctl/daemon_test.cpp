// auctl against the real daemon on the simulated mixer, each case in a
// sandbox of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <thread>

#include "child.h"
#include "daemon.h"
#include "peer.h"

namespace {

std::vector<std::string> auctl(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv{AUCTL_PATH};
    argv.insert(argv.end(), args);
    return argv;
}

// Waits until the simulated mixer holds VALUE under KEY.
bool wait_for_mixer(const SimMixer &sim, const std::string &key, const std::string &value)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (sim.get(key) != value) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Reads printed lines until one ends in " ELEMENT VALUE".
bool wait_for_line(Child &child, const std::string &element_value)
{
    const std::string tail = " " + element_value;
    while (const auto line = child.read_line(5s))
        if (line->size() >= tail.size() && line->compare(line->size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

// The daemon started and heard: its four start-up announcements are out.
class AuctlWithDaemon : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(controller_.startup_announcements().size(), 4u); }

    SimMixer sim_;
    Controller controller_;
    Daemon daemon_{sim_};
};

TEST_F(AuctlWithDaemon, SetChangesTheMixerAndWatchShowsTheAnnouncements)
{
    Child watch(auctl({"watch"}));
    ASSERT_TRUE(wait_for_group_members(3, 5s));  // the daemon, the controller, watch

    const finished_run set = run_to_end(auctl({"set", "record(gain)", "40"}));
    ASSERT_EQ(set.exit_status, 0) << set.err;
    EXPECT_TRUE(wait_for_line(watch, "record(gain) 40"));
    EXPECT_TRUE(wait_for_mixer(sim_, "mic", "0x2828")) << sim_.get("mic");

    // Another program changes the playback volume: the daemon announces it.
    sim_.set("pcm", "60");
    EXPECT_TRUE(wait_for_line(watch, "play(gain) 60"));
}

TEST_F(AuctlWithDaemon, SessionSendsPipedCommandsAndPrintsWhatTheyCause)
{
    Child session(auctl({"session"}));
    ASSERT_TRUE(wait_for_group_members(3, 5s));
    session.write_stdin("set record(port) +\nset play(gain) 70\nexit\n");
    session.close_stdin();

    EXPECT_TRUE(wait_for_line(session, "record(port) line"));
    EXPECT_TRUE(wait_for_line(session, "play(gain) 70"));
    EXPECT_TRUE(wait_for_mixer(sim_, "pcm", "0x4646")) << sim_.get("pcm");
    const auto daemon_status = daemon_.wait_exit(5s);
    ASSERT_TRUE(daemon_status) << "exit did not end the daemon";
    EXPECT_TRUE(WIFEXITED(*daemon_status) && WEXITSTATUS(*daemon_status) == 0);

    const auto session_status = session.wait_exit(10s);
    ASSERT_TRUE(session_status);
    EXPECT_TRUE(WIFEXITED(*session_status) && WEXITSTATUS(*session_status) == 0);
}

// Without a controller the daemon's watchdog ends it 20 s after start; a
// session keeps it alive past that and past the next check 30 s later.
TEST_F(AuctlWithDaemon, SessionKeepsTheDaemonAlivePastItsWatchdog)
{
    Child session(auctl({"session"}));
    std::this_thread::sleep_for(55s);
    EXPECT_TRUE(daemon_.running()) << daemon_.stderr_text();
    session.send_signal(SIGINT);
    const auto status = session.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
