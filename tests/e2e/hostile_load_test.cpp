// What a hostile local user, or bad luck, can do to the daemon: standard
// error where nothing can be written, floods of "state" beside a live
// controller, one datagram of many lines, junk that would fill the log, and
// another program dragging a card's slider flat out.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sys/mount.h>
#include <thread>

#include "both_mixers.h"
#include "e2e.h"

namespace {

// A launcher that runs the daemon with its standard error somewhere that
// cannot take a line.
struct DeadStderr {
    const char *name;
    std::vector<std::string> launcher;
};

void PrintTo(const DeadStderr &row, std::ostream *out)
{
    *out << row.name;
}

const DeadStderr dead_stderrs[] = {
    {"full_disk", {"/bin/sh", "-c", "exec \"$@\" 2>/dev/full", "sh"}},
    // The reader of the pipe ends at once; the daemon writes into a pipe
    // nobody reads (EPIPE, and SIGPIPE unless ignored).
    {"closed_pipe", {"/bin/bash", "-c", "exec \"$@\" 2> >(exit 0)", "bash"}},
};

class DeadStderrTest : public testing::TestWithParam<DeadStderr> {};

// True once the process ended with status 0 within the time.
testing::AssertionResult ended_cleanly(Daemon &daemon, std::chrono::milliseconds within)
{
    const auto status = daemon.wait_exit(within);
    if (!status)
        return testing::AssertionFailure() << "still running";
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return testing::AssertionFailure() << "wait status " << *status;
    return testing::AssertionSuccess();
}

// Sets the volume, asked again while a flood's tail may still fill the
// daemon's receive buffer; true once the daemon announced it.
bool answers_eventually(const Controller &controller, int level)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        controller.command("set play(gain) " + std::to_string(level));
        if (controller.wait_for("*/au_ctrl/* play(gain) " + std::to_string(level), 1s))
            return true;
    }
    return false;
}

}  // namespace

// The watchdog's report cannot be written; the daemon ends all the same,
// its pid file removed, so a later start is not told "Another copy".
TEST_P(DeadStderrTest, WatchdogEndsTheDaemon)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim, {}, {}, GetParam().launcher);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    EXPECT_TRUE(ended_cleanly(daemon, 35s));
    EXPECT_FALSE(pid_file_exists());
}

// "exit" whose report of a pid file it cannot remove cannot be written.
TEST_P(DeadStderrTest, ExitEndsTheDaemon)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim, {}, {}, GetParam().launcher);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    // A file that is a mount point cannot be removed, not even by root.
    ASSERT_EQ(mount(PID_FILE, PID_FILE, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    controller.command("set play(port) {bad\x01}");  // a failure report that cannot be written
    controller.command("exit");
    EXPECT_TRUE(ended_cleanly(daemon, 5s));
    umount(PID_FILE);
}

INSTANTIATE_TEST_SUITE_P(Stderr, DeadStderrTest, testing::ValuesIn(dead_stderrs),
                         [](const testing::TestParamInfo<DeadStderr> &info) { return std::string(info.param.name); });

// Two local senders of "state" flat out, beside a controller that says
// "active" in every ten seconds, for longer than the watchdog's first
// period. Two senders outrun the daemon's share of the processors, so the
// kernel drops datagrams to it, the controller's with the flood's (about
// half of them on a busy machine, whatever the receive buffer holds): an
// alive controller says "active" again until it has been heard, which it
// knows once the command sent in the same datagram is answered. The
// answers to the flood are coalesced, so what the daemon announces stays a
// few a second, and the daemon lives.
TEST(Floods, StateFloodCannotEndADaemonWhoseControllerIsAlive)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    auto flood = [&] {
        Controller sender;
        while (!stop) {
            sender.command("state");
            ++sent;
        }
    };
    std::thread first(flood), second(flood);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long announced = 0, tries = 0;
    int periods = 0, heard = 0;
    while (Clock::now() - start < 25s && daemon.running()) {
        const auto period_end = Clock::now() + 10s;
        // Levels of this period only (the volume starts at 30), so that an
        // answer to "state" showing an older period's level is not taken
        // for this period's.
        const int lowest = 31 + 23 * (periods % 3);
        bool answered = false;
        for (int step = 0; !answered && Clock::now() < period_end && daemon.running(); ++step, ++tries) {
            const std::string level = std::to_string(lowest + step % 23);
            controller.send("*/au_ctrl/* active\n*/au_ctrl/* set play(gain) " + level);
            for (const std::string &seen : controller.announcements_for(200ms)) {
                ++announced;
                const std::string prefix = "*/au_ctrl/* play(gain) ";
                if (seen.rfind(prefix, 0) == 0) {
                    const int shown = std::atoi(seen.c_str() + prefix.size());
                    answered = answered || (shown >= lowest && shown < lowest + 23);
                }
            }
        }
        ++periods;
        heard += answered;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(period_end - Clock::now());
        if (left.count() > 0)
            announced += static_cast<long>(controller.announcements_for(left).size());
    }
    stop = true;
    first.join();
    second.join();
    EXPECT_TRUE(daemon.running()) << daemon.stderr_text();
    EXPECT_EQ(heard, periods) << "the controller was not heard in every period, in " << tries << " tries";
    // Four answers a second at most, four announcements each, and the
    // answers to the controller's commands.
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() + 1;
    EXPECT_LE(announced, seconds * 16 + 4 + tries) << "for " << sent << " requests";
    EXPECT_GT(sent.load(), 10000);
}

// One datagram of two hundred "state" lines is answered like one "state";
// two commands on two lines of one datagram still both work.
TEST(Floods, OneDatagramOfManyLinesCausesABoundedAnswer)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    std::string datagram;
    for (int line = 0; line < 200; ++line)
        datagram += "*/au_ctrl/* state\n";
    controller.send(datagram);
    const std::vector<std::string> answers = controller.announcements_for(2s);
    EXPECT_GE(answers.size(), 4u) << daemon.stderr_text();
    // One answer per quarter second at most while its lines are read (a
    // slow machine may take longer than one quarter), not one per line.
    EXPECT_LE(answers.size(), 16u);

    controller.send("*/au_ctrl/* set play(gain) 41\n*/au_ctrl/* set record(gain) 42");
    EXPECT_EQ(controller.announcements_for(1500ms),
              (std::vector<std::string>{"*/au_ctrl/* play(gain) 41", "*/au_ctrl/* record(gain) 42"}));
    EXPECT_EQ(sim.get("pcm"), "0x2929");
    EXPECT_EQ(sim.get("mic"), "0x2a2a");
}

// Junk: a datagram not addressed to the daemon is dropped unparsed and
// unreported, whatever its syntax; failures of addressed messages are
// reported at a bounded rate, with a count of the ones held back.
TEST(Floods, JunkCannotFillTheLog)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    for (int i = 0; i < 2000; ++i)
        controller.send("hello {world");
    ASSERT_TRUE(answers_eventually(controller, 11)) << daemon.stderr_text();
    EXPECT_EQ(daemon_errors(daemon), "");

    // In bursts the receive buffer holds, as a sender flat out would get through.
    constexpr int BAD = 3000;
    const auto flood_start = std::chrono::steady_clock::now();
    for (int i = 0; i < BAD; ++i) {
        controller.command("set play(gain) {" + std::to_string(i));
        if (i % 200 == 199)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(answers_eventually(controller, 12)) << daemon.stderr_text();
    std::this_thread::sleep_for(2500ms);  // the count of what was held back
    const std::string said = daemon.stderr_text();
    const int lines = count_of(said, "\n");
    // A burst of 20, then at most a report and a count each second.
    const long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood_start).count() + 1;
    EXPECT_GE(lines, 2) << said;
    EXPECT_LE(lines, 20 + 2 * seconds) << said;
    EXPECT_LT(lines, BAD / 10) << said;
    EXPECT_NE(said.find("more control messages failed (not shown)"), std::string::npos) << said;
}

// Another program drags the card's volume flat out for a second: the
// daemon announces the burst about once per 20 ms, not once per change,
// and the last value it announces is the one the card holds.
TEST(Floods, BurstOfCardChangesIsCoalesced)
{
    TestMixer card(MixerKind::alsa);
    std::optional<Daemon> daemon;
    Controller controller;
    card.start(daemon);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon->stderr_text();
    std::atomic<bool> stop{false};
    long changes = 0;
    std::thread dragger([&] {
        for (int level = 0; !stop; level = (level + 1) % 101, ++changes)
            card.set_level("pcm", level);
    });
    const std::vector<std::string> seen = controller.announcements_for(1s);
    stop = true;
    dragger.join();
    const std::vector<std::string> after = controller.announcements_for(500ms);
    EXPECT_LE(seen.size(), 60u) << "for " << changes << " changes";
    EXPECT_GE(seen.size(), 5u) << "for " << changes << " changes";
    EXPECT_GT(changes, 200);
    std::string last = seen.empty() ? "" : seen.back();
    if (!after.empty())
        last = after.back();
    EXPECT_EQ(last, "*/au_ctrl/* play(gain) " + std::to_string(card.level("pcm")));
}
