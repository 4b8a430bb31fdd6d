// Terminating signals on the running daemon.
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

// Each SignalCase row drives one run of the parameterised test: a daemon on a simulated mixer is
// started, sent the signal, and then judged by its wait status, its pid file and what the group
// hears. The last test stands apart, because SIGPIPE must leave the daemon running.
struct SignalCase {
    int sig;
    bool remove_pid_file_first;
    bool exits_zero;           // else: killed by the signal itself
    bool pid_file_remains;
    const char *farewell;      // the signal named in the end said on the group, or nullptr for none
};

class DaemonSignal : public ::testing::TestWithParam<SignalCase> {};

}  // namespace

TEST_P(DaemonSignal, EndsAsDocumented)
{
    const SignalCase c = GetParam();
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    // Once all four announcements are in, the signal meets a daemon that has started, not one
    // still starting.
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    if (c.remove_pid_file_first) {
        ASSERT_EQ(unlink(PID_FILE), 0);
    }

    daemon.send_signal(c.sig);
    auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status);
    if (c.exits_zero) {
        EXPECT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    } else {
        // WTERMSIG means something only after WIFSIGNALED, so a failure stops here.
        ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), c.sig);
    }
    EXPECT_EQ(pid_file_exists(), c.pid_file_remains);
    // An orderly end is said on the group; a crash and a hang-up are not.
    const auto notice = controller.next_notice(c.farewell ? 2s : 500ms);
    if (c.farewell)
        EXPECT_EQ(notice, "*/au_ctrl/* ended " + std::to_string(daemon.pid()) + " signal " + c.farewell);
    else
        EXPECT_EQ(notice, std::nullopt);
}

// SIGHUP alone leaves the pid file; SIGABRT and SIGBUS still kill by signal, but the file must be
// gone.
INSTANTIATE_TEST_SUITE_P(Terminating, DaemonSignal,
                         ::testing::Values(SignalCase{SIGTERM, false, true, false, "SIGTERM"},
                                           SignalCase{SIGINT, false, true, false, "SIGINT"},
                                           SignalCase{SIGQUIT, false, true, false, "SIGQUIT"},
                                           SignalCase{SIGTERM, true, true, false, "SIGTERM"},
                                           SignalCase{SIGHUP, false, false, true, nullptr},
                                           SignalCase{SIGABRT, false, false, false, nullptr},
                                           SignalCase{SIGBUS, false, false, false, nullptr}));

TEST(DaemonSignals, SigpipeIsIgnored)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    daemon.send_signal(SIGPIPE);
    // The reply proves the daemon outlived the signal; running() alone might be asked too early.
    controller.command("set play(gain) 44");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 44", 3s));
    EXPECT_TRUE(daemon.running());
}
