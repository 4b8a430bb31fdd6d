// A reader of the daemon's standard error that stops reading (a controller
// that started it with a pipe it never drains, a terminal whose output is
// stopped with Ctrl-S, or one read a little at a time) must not stop the
// daemon: it still answers, "exit" and the watchdog still end it. Nor may
// a standard error that is closed at start send its reports elsewhere.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>

#include "both_mixers.h"
#include "e2e.h"
#include "launch.h"

namespace {

constexpr int FAILING_COMMANDS = 40;  // twice the report burst: every report line waits

// The daemon on a simulated mixer with the given descriptor as its standard
// error (-1: this process's), started by argv when one is given.
class DaemonWithStderr {
public:
    DaemonWithStderr(std::vector<std::string> env, int err, std::vector<std::string> argv = {NUV_DAEMON_BINARY})
    {
        launch_options options;
        options.argv = std::move(argv);
        options.env = std::move(env);
        options.fds[2] = err;
        options.no_core = true;
        pid_ = launch_child(options);
    }
    ~DaemonWithStderr()
    {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The wait status once the daemon ended within the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!status_ && std::chrono::steady_clock::now() < end) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = status;
            else
                std::this_thread::sleep_for(20ms);
        }
        return status_;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// A pipe whose 64 KiB are full and which nobody reads; its write end is an
// ordinary blocking descriptor, as a parent hands it over.
struct FullPipe {
    FullPipe()
    {
        if (pipe2(ends, O_NONBLOCK) != 0)
            return;
        const std::string block(4096, 'x');
        while (write(ends[1], block.data(), block.size()) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
    }
    ~FullPipe()
    {
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
    }
    int ends[2] = {-1, -1};
};

// Reports that wait for the reader, then a "state" that must be answered.
void fail_then_ask(const Controller &controller, const std::vector<std::string> &startup)
{
    for (int i = 0; i < FAILING_COMMANDS; ++i)
        controller.command("set record(port) nothing" + std::to_string(i));
    controller.command("state");
    EXPECT_TRUE(controller.wait_for(startup.back(), 5s)) << "the daemon stopped answering";
}

bool ended_with_status_0(const std::optional<int> &status)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// A terminal that another program writes to, and whose reader reads a
// few bytes now and then: when it polls writable, the room is soon taken
// by the other program, whose write holds the terminal until all of it is
// read; a blocking write of a line waits there for minutes.
class SlowTerminal {
public:
    SlowTerminal()
    {
        if (openpty(&terminal_, &device_, nullptr, nullptr, nullptr) != 0)
            return;
        const std::string path = "/proc/self/fd/" + std::to_string(device_);
        other_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        writer_ = std::thread([this] {
            const std::string line = std::string(99, 'x') + "\n";
            while (!stop_ && write(other_, line.data(), line.size()) > 0) {
            }
        });
        reader_ = std::thread([this] {
            char buffer[4096];
            while (read(terminal_, buffer, stop_ ? sizeof buffer : 16) > 0)
                if (!stop_)
                    std::this_thread::sleep_for(50ms);
        });
    }
    ~SlowTerminal()
    {
        stop_ = true;  // the reader reads all now, so that the other program's write ends
        if (writer_.joinable())
            writer_.join();
        close(other_);
        close(device_);  // the reader, once all is read, gets EIO: nothing else writes
        if (reader_.joinable())
            reader_.join();
        close(terminal_);
    }
    int device() const { return device_; }

private:
    int terminal_ = -1;  // the reader's side
    int device_ = -1;    // the daemon's standard error, an ordinary blocking descriptor
    int other_ = -1;     // the other program's descriptor of the terminal
    std::atomic<bool> stop_{false};
    std::thread writer_;
    std::thread reader_;
};

}  // namespace

TEST(StalledStderr, AFullPipeNobodyReadsLeavesTheDaemonAnsweringAndExitEndsIt)
{
    SimMixer sim;
    FullPipe pipe;
    ASSERT_GE(pipe.ends[1], 0);
    Controller controller;
    DaemonWithStderr daemon(sim.environment(), pipe.ends[1]);
    const std::vector<std::string> startup = controller.startup_announcements();
    ASSERT_EQ(startup.size(), 4u);
    fail_then_ask(controller, startup);
    controller.command("exit");
    EXPECT_TRUE(ended_with_status_0(daemon.wait_exit(5s))) << "exit did not end the daemon";
    EXPECT_FALSE(pid_file_exists());
}

TEST(StalledStderr, AFullPipeNobodyReadsLeavesTheWatchdogToEndTheDaemon)
{
    SimMixer sim;
    FullPipe pipe;
    ASSERT_GE(pipe.ends[1], 0);
    Controller controller;
    DaemonWithStderr daemon(sim.environment(), pipe.ends[1]);
    const std::vector<std::string> startup = controller.startup_announcements();
    ASSERT_EQ(startup.size(), 4u);
    fail_then_ask(controller, startup);
    // The first check comes 20 s after start-up and finds no "active".
    EXPECT_TRUE(ended_with_status_0(daemon.wait_exit(60s))) << "the watchdog did not end the daemon";
    EXPECT_FALSE(pid_file_exists());
}

// Output stopped (as Ctrl-S stops it): the lines wait, and once output goes
// on they reach the terminal whole and in order.
TEST(StalledStderr, AStoppedTerminalGetsEveryWaitingLineWholeOnceItGoesOn)
{
    SimMixer sim;
    int terminal = -1;
    int device = -1;
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcflow(device, TCOOFF), 0);
    Controller controller;
    DaemonWithStderr daemon(sim.environment(), device);
    const std::vector<std::string> startup = controller.startup_announcements();
    ASSERT_EQ(startup.size(), 4u);
    for (int i = 0; i < 5; ++i)
        controller.command("set record(port) nothing" + std::to_string(i));
    controller.command("state");
    EXPECT_TRUE(controller.wait_for(startup.back(), 5s)) << "the daemon stopped answering";

    ASSERT_EQ(tcflow(device, TCOON), 0);
    // The lines that name the mixer opened and where the daemon listens
    // waited too: they were the first.
    std::string expected = "nuv_audioctl: mixer: OSS mixer \"/dev/mixer\": volume \"pcm\", inputs \"line\" \"mic\", "
                           "chosen with the recording source\r\n"
                           "nuv_audioctl: listening on 225.2.0.1 port 5010; watchdog on: a controller must say "
                           "\"active\" within 20 s of the start, then every 30 s (--no-watchdog: none needed)\r\n";
    for (int i = 0; i < 5; ++i)
        expected += "nuv_audioctl: control message failed: unknown record port 'nothing" + std::to_string(i) +
                    "' (microphone, line)\r\n";
    std::string shown;
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (shown.size() < expected.size() && std::chrono::steady_clock::now() < end) {
        char buffer[4096];
        const ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count > 0)
            shown.append(buffer, static_cast<size_t>(count));
        else
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(shown, expected);
    controller.command("exit");
    EXPECT_TRUE(ended_with_status_0(daemon.wait_exit(5s)));
    close(terminal);
    close(device);
}

class StalledStderrOnBothMixers : public testing::TestWithParam<MixerKind> {};

// Reports go to a terminal that is always nearly full; a write that
// waited for the reader would hold the daemon for minutes.
TEST_P(StalledStderrOnBothMixers, ATerminalReadALittleAtATimeLeavesTheDaemonAnsweringAndExitEndsIt)
{
    TestMixer mixer(GetParam());
    SlowTerminal terminal;
    ASSERT_GE(terminal.device(), 0);
    Controller controller;
    DaemonWithStderr daemon(mixer.environment(), terminal.device());
    const std::vector<std::string> startup = controller.startup_announcements();
    ASSERT_EQ(startup.size(), 4u) << "the daemon did not start answering";
    fail_then_ask(controller, startup);
    controller.command("exit");
    EXPECT_TRUE(ended_with_status_0(daemon.wait_exit(5s))) << "exit did not end the daemon";
}

// Started with standard error closed ("2>&-"), or all three, the daemon's
// first files would take their numbers: its reports would go into the pid
// file, whose pid would be lost.
TEST_P(StalledStderrOnBothMixers, ClosedStandardDescriptorsLeaveThePidFileHoldingThePid)
{
    const std::string pid_file = "/var/tmp/closed_descriptors.pid";
    TestMixer mixer(GetParam());
    Controller controller;
    for (const std::string closed : {"2>&-", "<&- >&- 2>&-"}) {
        SCOPED_TRACE(closed);
        DaemonWithStderr daemon(mixer.environment(), -1,
                                {"/bin/sh", "-c", "exec \"$0\" --pid-file \"$1\" " + closed, NUV_DAEMON_BINARY,
                                 pid_file});
        const std::vector<std::string> startup = controller.startup_announcements();
        ASSERT_EQ(startup.size(), 4u) << "the daemon did not start answering";
        controller.command("set record(port) nothing");  // a report, on standard error
        controller.command("state");
        ASSERT_TRUE(controller.wait_for(startup.back(), 5s)) << "the daemon stopped answering";
        std::ostringstream held;
        held << std::ifstream(pid_file).rdbuf();
        EXPECT_EQ(held.str(), std::to_string(daemon.pid()) + "\n");
        controller.command("exit");
        EXPECT_TRUE(ended_with_status_0(daemon.wait_exit(5s))) << "exit did not end the daemon";
    }
}

NUV_ON_BOTH_MIXERS(StalledStderrOnBothMixers);
