// Terminating signals while a flood of datagrams is being handled, and the
// pid file that a killed daemon leaves behind.
#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "e2e.h"
#include "load.h"

namespace {

// Sends bad datagrams and good commands to the group until stopped.
class Flood {
public:
    explicit Flood(uint32_t seed)
        : sender_([this, seed] {
              BadDatagrams datagrams(seed);
              Controller controller;
              for (unsigned serial = 0; !stop_; ++serial) {
                  controller.send(datagrams.next());
                  controller.command(good_command(serial).command);
                  sent_ += 2;
              }
          })
    {
    }
    ~Flood()
    {
        stop_ = true;
        sender_.join();
    }
    long sent() const { return sent_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> sent_{0};
    std::thread sender_;
};

class SignalUnderLoad : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(SignalUnderLoad, EndsWithStatusZeroAndRemovesThePidFile)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    Flood flood(load_seed(7));
    // The daemon is busy: it announces what the flood sets.
    const auto busy = controller.announcements_for(1s);
    ASSERT_GT(busy.size(), 10u);

    daemon.send_signal(GetParam());
    const auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status) << "still running after " << flood.sent() << " datagrams";
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(pid_file_exists());
}

INSTANTIATE_TEST_SUITE_P(Terminating, SignalUnderLoad, ::testing::Values(SIGTERM, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST(KilledDaemon, StalePidFileBlocksTheNextStartWithItsMessage)
{
    SimMixer sim;
    Controller controller;
    {
        Daemon killed(sim);
        ASSERT_EQ(controller.startup_announcements().size(), 4u) << killed.stderr_text();
        Flood flood(load_seed(8));
        std::this_thread::sleep_for(500ms);
        killed.send_signal(SIGKILL);
        const auto status = killed.wait_exit(5s);
        ASSERT_TRUE(status && WIFSIGNALED(*status));
    }
    ASSERT_TRUE(pid_file_exists()) << "nothing runs when SIGKILL arrives";
    controller.announcements_for(500ms);  // what the killed daemon still said

    Daemon next(sim);
    const auto status = next.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(next.stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    EXPECT_TRUE(pid_file_exists());
    EXPECT_FALSE(controller.next_announcement(1500ms)) << "the blocked copy announced something";
}
