// A daemon whose event loop can no longer wait ends instead of spinning.
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>

#include "both_mixers.h"
#include "e2e.h"

namespace {

class WaitFailure : public BothMixersDaemon {
};

// A descriptor limit lowered under a running daemon (as prlimit does) makes
// every wait fail at once: the daemon says so in one line and ends with
// status 1, its pid file removed, rather than spin answering nothing.
TEST_P(WaitFailure, LoweringTheDescriptorLimitOfARunningDaemonEndsIt)
{
    const rlimit one = {1, 1};
    ASSERT_EQ(prlimit(daemon_->pid(), RLIMIT_NOFILE, &one, nullptr), 0) << std::strerror(errno);
    const std::optional<int> status = daemon_->wait_exit(10s);
    ASSERT_TRUE(status) << "the daemon still runs: " << errors();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
    EXPECT_EQ(errors(), "nuv_audioctl: cannot wait for events: Invalid argument\n");
    EXPECT_FALSE(pid_file_exists());
}

NUV_ON_BOTH_MIXERS(WaitFailure);

}  // namespace
