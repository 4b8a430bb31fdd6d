// Terminating signals while a flood of datagrams is being handled, and the
// pid file that a killed daemon leaves behind.
#include <atomic>
#include <optional>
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

// A running daemon with a flood under way.
class FloodedDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        daemon_.emplace(sim_);
        ASSERT_EQ(controller_.startup_announcements().size(), 4u) << daemon_->stderr_text();
        flood_.emplace(load_seed(7));
    }

    SimMixer sim_;
    Controller controller_;
    std::optional<Daemon> daemon_;
    std::optional<Flood> flood_;
};

class SignalUnderLoad : public FloodedDaemon, public ::testing::WithParamInterface<int> {};

}  // namespace

TEST_P(SignalUnderLoad, EndsWithStatusZeroAndRemovesThePidFile)
{
    // The daemon is busy: it announces what the flood sets.
    ASSERT_GT(controller_.announcements_for(1s).size(), 10u);

    daemon_->send_signal(GetParam());
    const auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status) << "still running after " << flood_->sent() << " datagrams";
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(pid_file_exists());
}

INSTANTIATE_TEST_SUITE_P(Terminating, SignalUnderLoad, ::testing::Values(SIGTERM, SIGINT, SIGQUIT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(sigabbrev_np(info.param));
                         });

TEST_F(FloodedDaemon, KilledDaemonsStalePidFileIsTakenOverByTheNextStart)
{
    std::this_thread::sleep_for(500ms);
    daemon_->send_signal(SIGKILL);
    const auto killed = daemon_->wait_exit(5s);
    ASSERT_TRUE(killed && WIFSIGNALED(*killed));
    flood_.reset();
    ASSERT_TRUE(pid_file_exists()) << "nothing runs when SIGKILL arrives";
    controller_.announcements_for(500ms);  // what the killed daemon still said

    Daemon next(sim_);
    EXPECT_EQ(controller_.startup_announcements().size(), 4u) << next.stderr_text();
    EXPECT_TRUE(next.running());
    EXPECT_EQ(daemon_errors(next), "nuv_audioctl: taking over the pid file of a copy that no longer runs (" +
                                      std::to_string(daemon_->pid()) + ")\n");
    EXPECT_TRUE(pid_file_exists());
}
