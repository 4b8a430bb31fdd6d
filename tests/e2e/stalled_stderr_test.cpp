// A reader of the daemon's standard error that stops reading (a controller
// that started it with a pipe it never drains, a terminal whose output is
// stopped with Ctrl-S) must not stop the daemon: it still answers, "exit"
// and the watchdog still end it.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "e2e.h"
#include "launch.h"

namespace {

constexpr int FAILING_COMMANDS = 40;  // twice the report burst: every report line waits

// The daemon on a simulated mixer with the given descriptor as its standard error.
class DaemonWithStderr {
public:
    DaemonWithStderr(const SimMixer &sim, int err)
    {
        launch_options options;
        options.argv = {NUV_DAEMON_BINARY};
        options.env = sim.environment();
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

}  // namespace

TEST(StalledStderr, AFullPipeNobodyReadsLeavesTheDaemonAnsweringAndExitEndsIt)
{
    SimMixer sim;
    FullPipe pipe;
    ASSERT_GE(pipe.ends[1], 0);
    Controller controller;
    DaemonWithStderr daemon(sim, pipe.ends[1]);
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
    DaemonWithStderr daemon(sim, pipe.ends[1]);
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
    DaemonWithStderr daemon(sim, device);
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
                           "source the recording source mask\r\n"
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
