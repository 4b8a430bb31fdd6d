// The control protocol end to end: commands, their announcements, the
// mixer requests they cause, and messages the daemon must drop or report.
#include <algorithm>
#include <fstream>
#include <sys/mount.h>

#include "e2e.h"

namespace {

constexpr const char *REPORT = "nuv_audioctl: control message failed: ";

bool contains(const std::vector<std::string> &seen, const std::string &what)
{
    return std::find(seen.begin(), seen.end(), what) != seen.end();
}

}  // namespace

TEST_F(RunningDaemon, SetRecordGainIsAnnouncedAppliedAndRepublished)
{
    controller_.command("set record(gain) 40");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 40");
    EXPECT_EQ(wait_sim(sim_, "mic", "0x2828"), "0x2828");
    // The publisher finds the gain changed since its snapshot and writes it again.
    EXPECT_EQ(controller_.next_announcement(3s), "*/au_ctrl/* record(gain) 40");
}

TEST_F(RunningDaemon, GainAboveRangeIsAnnouncedAsWrittenAndClampedOnTheMixer)
{
    controller_.command("set record(gain) 150");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 150");
    EXPECT_EQ(wait_sim(sim_, "mic", "0x6464"), "0x6464");
    EXPECT_EQ(controller_.next_announcement(3s), "*/au_ctrl/* record(gain) 100");
}

// Each case is followed by a good command; the daemon must obey it, so no
// message, however bad, stops it from listening.
struct MessageCase {
    const char *datagram;
    const char *announcement;  // expected before the good command, or nullptr
    const char *report;        // text of the error report on stderr, or nullptr
    const char *pcm = nullptr; // the playback level word afterwards, when it matters
};

TEST_F(RunningDaemon, MessagesAreExecutedDroppedOrReportedAndTheNextOneStillWorks)
{
    const MessageCase cases[] = {
        {"*/au_ctrl/* set play(gain) 41", "*/au_ctrl/* play(gain) 41", nullptr, "0x2929"},
        {" */au_ctrl/* set play(gain) 42", nullptr, nullptr},
        {"*/au_ctrl/*  set play(gain) 43", "*/au_ctrl/* play(gain) 43", nullptr},
        {"/au_ctrl/ set play(gain) 44", "*/au_ctrl/* play(gain) 44", nullptr},
        {"au_ctrl set play(gain) 45", nullptr, nullptr},
        {"/au_ctrl set play(gain) 46", nullptr, nullptr},
        {"*/AU_CTRL/* set play(gain) 47", nullptr, nullptr},
        {"*/au_ctrl/* set Play(gain) 48", nullptr, nullptr},
        {"*/au_ctrl/* SET play(gain) 49", nullptr, nullptr},
        {"{*/au_ctrl/*} set play(gain) 50", "*/au_ctrl/* play(gain) 50", nullptr},
        {"*/au_ctrl/*\tset play(gain) 51", nullptr, nullptr},
        {"*/au_ctrl/* set play(gain) {52}", "*/au_ctrl/* play(gain) 52", nullptr, "0x3434"},
        {"*/au_ctrl/* set play(gain) 53 extra words", "*/au_ctrl/* play(gain) 53", nullptr},
        {"*/au_ctrl/* set play(gain) {54", nullptr, "unmatched open brace in list"},
        {"{ no address and not a list", nullptr, "unmatched open brace in list"},
        {"*/au_ctrl/* set play(gain) -3", "*/au_ctrl/* play(gain) -3", nullptr, "0x0000"},
        {"*/au_ctrl/* set play(port) -3", nullptr, "can't read \"gain(-3_out)\": no such element in array"},
        {"*/au_ctrl/* -set play(gain) 55", nullptr, nullptr},
        {"*/au_ctrl/* set -play(gain) 56", nullptr, nullptr},
        {"*/au_ctrl/* play(gain) 57", nullptr, nullptr},
        {"*/au_ctrl/* active\n*/au_ctrl/* set play(gain) 58", "*/au_ctrl/* play(gain) 58", nullptr},
        {"*/au_ctrl/* set play(gain) 59\n", "*/au_ctrl/* play(gain) 59", nullptr},
        {"", nullptr, nullptr},
        {"*/au_ctrl/* set monitor(gain) 60", nullptr, nullptr},
        {"*/au_ctrl/* set record(port) speaker", nullptr, "can't read \"gain(speaker_in)\": no such element in array"},
        {"*/au_ctrl/* \xff\x80 set", nullptr, nullptr},
    };
    int good = 10;
    int reports = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datagram);
        controller_.send(c.datagram);
        const std::string sentinel = "*/au_ctrl/* record(gain) " + std::to_string(++good);
        controller_.command("set record(gain) " + std::to_string(good));

        std::vector<std::string> seen;
        while (auto a = controller_.next_announcement(3s)) {
            if (*a == sentinel)
                break;
            seen.push_back(*a);
        }
        ASSERT_TRUE(daemon_->running());
        if (c.announcement) {
            EXPECT_TRUE(contains(seen, c.announcement));
        }
        // Nothing but the expected announcement and the publisher's
        // re-announcements of earlier values.
        for (const auto &a : seen) {
            if (c.announcement && a == c.announcement)
                continue;
            EXPECT_TRUE(a.rfind("*/au_ctrl/* play(gain) ", 0) == 0 || a.rfind("*/au_ctrl/* record(gain) ", 0) == 0
                        || a.rfind("*/au_ctrl/* record(port) ", 0) == 0)
                << a;
        }
        if (c.pcm) {
            EXPECT_EQ(wait_sim(sim_, "pcm", c.pcm), c.pcm);
        }
        const std::string err = daemon_->stderr_text();
        if (c.report) {
            ++reports;
            EXPECT_NE(err.find(std::string(REPORT)), std::string::npos);
            EXPECT_NE(err.find(c.report), std::string::npos) << err;
        }
        EXPECT_EQ(count_of(err, REPORT), reports) << err;
        EXPECT_EQ(count_of(err, "\n"), reports) << "each report is one line";
    }
    // The failed port write kept the name, and the source stayed the microphone.
    EXPECT_EQ(sim_.get("recsrc"), "0x80");
}

TEST_F(RunningDaemon, SetRecordGainWithoutValueWritesEmptyText)
{
    controller_.command("set record(gain) 25");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 25", 2s));
    controller_.command("set record(gain)");
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) ", 2s));
    EXPECT_EQ(wait_sim(sim_, "mic", "0x0000"), "0x0000");
}

TEST_F(RunningDaemon, PlusStepsThroughInputsRestoringTheRememberedGains)
{
    controller_.command("set record(gain) 40");  // remembered for the microphone
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 40", 2s));
    controller_.announcements_for(1500ms);  // the publisher's echo

    // To "line": its remembered gain (0 from start-up) is restored first,
    // on the input still selected, then the port follows, announced twice.
    controller_.command("set record(port) +");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 0");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) line");
    EXPECT_EQ(wait_sim(sim_, "recsrc", "0x40"), "0x40");
    controller_.announcements_for(1500ms);

    // Back to the microphone, whose 40 is restored.
    controller_.command("set record(port) +");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 40");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(wait_sim(sim_, "recsrc", "0x80"), "0x80");
    // The gain went to the line input before the source switched back.
    EXPECT_EQ(wait_sim(sim_, "line", "0x2828"), "0x2828");
}

TEST_F(RunningDaemon, RememberedStarLeavesTheGainAlone)
{
    controller_.command("set record(gain) *");  // nothing remembered for the microphone
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) *", 2s));
    controller_.command("set record(port) line");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(port) line", 2s));
    controller_.command("set record(gain) 33");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 33", 2s));
    controller_.announcements_for(1500ms);

    controller_.command("set record(port) microphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(wait_sim(sim_, "line", "0x2121"), "0x2121");
}

TEST_F(RunningDaemon, GlobPortValueMatchesTheFirstInput)
{
    controller_.command("set record(gain) 5");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 5", 2s));
    // "*" has no remembered gain: the write is reported, the name stays.
    controller_.command("set record(port) *");
    ASSERT_TRUE(daemon_->wait_stderr("gain(*_in)", 2s)) << daemon_->stderr_text();
    controller_.announcements_for(1500ms);

    // "*" matches the first input, "line", so "+" selects the second.
    controller_.command("set record(port) +");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 5");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
}

TEST_F(RunningDaemon, PlusOnTheSingleOutputPortAlwaysSelectsLine)
{
    for (int i = 0; i < 2; ++i) {
        controller_.command("set play(port) +");
        EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(gain) 30");
        EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) line");
        EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) line");
    }
}

TEST_F(RunningDaemon, VolumeChangedByAnotherProgramIsAnnouncedAndRemembered)
{
    sim_.set("pcm", "0x3c3c");
    EXPECT_EQ(controller_.next_announcement(3s), "*/au_ctrl/* play(gain) 60");
    // Remembered for the headphone: leave it and come back.
    controller_.command("set play(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(gain) 30");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) line");
    controller_.announcements_for(1500ms);
    controller_.command("set play(port) headphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(gain) 60");
    EXPECT_EQ(wait_sim(sim_, "pcm", "0x3c3c"), "0x3c3c");
}

TEST_F(RunningDaemon, QuietDaemonSendsNothing)
{
    EXPECT_EQ(controller_.announcements_for(2500ms), std::vector<std::string>{});
}

TEST_F(RunningDaemon, ExitRemovesPidFileAndEnds)
{
    controller_.command("exit now please");
    auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(pid_file_exists());
    EXPECT_EQ(daemon_->stderr_text(), "");
}

// The daemon removes only the pid file it holds: one removed by hand, and
// whatever was put in its place, are not its own.
TEST_F(RunningDaemon, ExitLeavesAPidFileItDoesNotHoldAlone)
{
    ASSERT_EQ(unlink(PID_FILE), 0);
    { std::ofstream(PID_FILE) << "999\n"; }
    controller_.command("exit");
    auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(daemon_->stderr_text(), "");
    std::ifstream in(PID_FILE);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "999\n");
}

TEST_F(RunningDaemon, ExitThatCannotRemoveThePidFileReportsItAndEndsAllTheSame)
{
    // A file that is a mount point cannot be removed, not even by root.
    ASSERT_EQ(mount(PID_FILE, PID_FILE, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    controller_.command("exit");
    auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(daemon_->stderr_text(),
              "nuv_audioctl: exit: can't remove /var/tmp/nuv_audioctl.pid: file busy\n");
    umount(PID_FILE);
}

// A controller that starts after the daemon asks where things stand.
TEST_F(RunningDaemon, StateAnnouncesTheCurrentStateAsAtStartupAndChangesNothing)
{
    controller_.command("set play(gain) 45");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 45", 2s));
    controller_.command("set record(port) line");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(port) line", 2s));
    controller_.announcements_for(1500ms);  // the publisher's echoes
    sim_.clear_log();

    for (const char *command : {"state", "state with extra words"}) {
        SCOPED_TRACE(command);
        controller_.command(command);
        EXPECT_EQ(controller_.announcements_for(1500ms), (std::vector<std::string>{
                                                             "*/au_ctrl/* play(port) headphone",
                                                             "*/au_ctrl/* record(port) line",
                                                             "*/au_ctrl/* record(gain) 0",
                                                             "*/au_ctrl/* play(gain) 45",
                                                         }));
    }
    for (const std::string &request : sim_.log_lines())
        EXPECT_EQ(request.rfind("WRITE_", 0), std::string::npos) << request;
    EXPECT_EQ(daemon_->stderr_text(), "");
}
