// The activity watchdog: the controller must say "active" within 20 s of
// start-up and then between any two checks, 30 s apart.
#include <sys/wait.h>

#include "e2e.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void expect_watchdog_end(Daemon &daemon)
{
    auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(daemon.stderr_text(), "nuv_audioctl: no connection to KEB. Aborting!\n");
    EXPECT_FALSE(pid_file_exists());
}

}  // namespace

TEST_F(RunningDaemon, SilentControllerEndsDaemonAfterTwentySeconds)
{
    const auto start = Clock::now();
    daemon_->wait_exit(40s);
    EXPECT_NEAR(seconds_since(start), 20.0, 3.0);
    expect_watchdog_end(*daemon_);
}

TEST_F(RunningDaemon, OneActiveBuysOneMorePeriodOfThirtySeconds)
{
    const auto start = Clock::now();
    controller_.command("active");
    daemon_->wait_exit(70s);
    EXPECT_NEAR(seconds_since(start), 50.0, 3.0);
    expect_watchdog_end(*daemon_);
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
    expect_watchdog_end(*daemon_);
}
