// The activity watchdog: the controller must say "active" within 20 s of
// start-up and then between any two checks, 30 s apart.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/wait.h>

#include "e2e.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The watchdog's end: the line operators know, then what happened and the
// way out, status 0, the pid file gone, and the end said on the group.
void expect_watchdog_end(Daemon &daemon, const Controller &controller, const char *since)
{
    auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(daemon_errors(daemon), std::string("nuv_audioctl: no connection to KEB. Aborting!\n"
                                                 "nuv_audioctl: no controller said \"active\" ") +
                                         since +
                                         " (the watchdog wants it within 20 s of the start, then every 30 s); "
                                         "--no-watchdog runs the daemon without a controller\n");
    EXPECT_FALSE(pid_file_exists());
    EXPECT_EQ(controller.next_notice(2s), "*/au_ctrl/* ended " + std::to_string(daemon.pid()) + " watchdog");
}

constexpr const char *FIRST_CHECK = "in the 20 s since the start";
constexpr const char *LATER_CHECK = "in the last 30 s";

}  // namespace

TEST_F(RunningDaemon, SilentControllerEndsDaemonAfterTwentySeconds)
{
    const auto start = Clock::now();
    daemon_->wait_exit(40s);
    EXPECT_NEAR(seconds_since(start), 20.0, 3.0);
    expect_watchdog_end(*daemon_, controller_, FIRST_CHECK);
}

TEST_F(RunningDaemon, OneActiveBuysOneMorePeriodOfThirtySeconds)
{
    const auto start = Clock::now();
    controller_.command("active");
    daemon_->wait_exit(70s);
    EXPECT_NEAR(seconds_since(start), 50.0, 3.0);
    expect_watchdog_end(*daemon_, controller_, LATER_CHECK);
}

TEST_F(RunningDaemon, SteadyActiveKeepsDaemonAlive)
{
    const auto start = Clock::now();
    while (seconds_since(start) < 56) {
        controller_.command("active");
        std::this_thread::sleep_for(4s);
        ASSERT_TRUE(daemon_->running()) << daemon_->stderr_text();
    }
    EXPECT_TRUE(pid_file_exists());
}

TEST_F(RunningDaemon, WatchdogEndsDaemonEvenWithoutPidFile)
{
    ASSERT_EQ(unlink(PID_FILE), 0);
    daemon_->wait_exit(40s);
    expect_watchdog_end(*daemon_, controller_, FIRST_CHECK);
}

// The wall clock steps, as a time server sets it at boot, while the
// monotonic clock runs on: the daemon's timers (the watchdog, the
// once-a-second look, the pacing of "state") must not move with it. A
// preloaded shim shifts the daemon's wall clock by the seconds a file holds.
class WallClockStep : public ::testing::Test {
protected:
    static constexpr const char *STEP_FILE = "/var/tmp/nuv-wall-clock-step";

    void SetUp() override
    {
        step_wall_clock(0);
        daemon_.emplace(sim_, std::vector<std::string>{sim_.environment()[0] + " " + NUV_WALL_CLOCK_SHIM,
                                                       std::string("NUV_TEST_CLOCK_STEP_FILE=") + STEP_FILE});
        startup_ = controller_.startup_announcements();
        ASSERT_EQ(startup_.size(), 4u) << daemon_->stderr_text();
    }

    // Sets the step, written whole so that the daemon never reads half of it.
    static void step_wall_clock(long seconds)
    {
        const std::string next = std::string(STEP_FILE) + ".next";
        std::ofstream(next) << seconds << "\n";
        ASSERT_EQ(rename(next.c_str(), STEP_FILE), 0) << strerror(errno);
    }

    SimMixer sim_;
    Controller controller_;
    std::optional<Daemon> daemon_;
    std::vector<std::string> startup_;
};

// Timed by the wall clock, the first step would run the check due 20 s
// after start-up at once, which takes the "active" sent, and the second
// step the next check, which finds none since and ends the daemon. The
// daemon looks at its clock at least once a second, hence the pauses.
TEST_F(WallClockStep, StepsForwardRunNoWatchdogCheckEarly)
{
    controller_.command("active");
    std::this_thread::sleep_for(1s);
    step_wall_clock(3600);
    std::this_thread::sleep_for(2s);
    step_wall_clock(7200);
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(daemon_->running()) << daemon_->stderr_text();
    EXPECT_EQ(daemon_errors(*daemon_), "");
}

// Timed by the wall clock, a step back of an hour would hold the next
// answer to "state" and the next look at the mixer back for that hour.
TEST_F(WallClockStep, StepBackHoldsNoAnswerNorAnnouncementBack)
{
    controller_.command("state");
    ASSERT_TRUE(controller_.wait_for(startup_.back(), 2s));
    step_wall_clock(-3600);
    std::this_thread::sleep_for(1500ms);
    controller_.command("state");
    EXPECT_TRUE(controller_.wait_for(startup_.back(), 3s)) << "the second state went unanswered";
    sim_.set("pcm", "60");  // another program
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 60", 3s)) << "another program's change went unannounced";
    EXPECT_EQ(sim_.get("pcm"), "0x3c3c");
}
