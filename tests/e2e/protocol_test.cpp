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
    const char *settles = nullptr;  // the publisher's later announcement of what the mixer took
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
        {"*/au_ctrl/* set play(gain) -3", "*/au_ctrl/* play(gain) -3", nullptr, "0x0000",
         "*/au_ctrl/* play(gain) 0"},
        {"*/au_ctrl/* set play(port) -3", nullptr, "unknown play port '-3' (headphone, line)"},
        {"*/au_ctrl/* -set play(gain) 55", nullptr, nullptr},
        {"*/au_ctrl/* set -play(gain) 56", nullptr, nullptr},
        {"*/au_ctrl/* play(gain) 57", nullptr, nullptr},
        {"*/au_ctrl/* active\n*/au_ctrl/* set play(gain) 58", "*/au_ctrl/* play(gain) 58", nullptr},
        {"*/au_ctrl/* set play(gain) 59\n", "*/au_ctrl/* play(gain) 59", nullptr},
        {"", nullptr, nullptr},
        {"*/au_ctrl/* set monitor(gain) 60", nullptr, nullptr},
        {"*/au_ctrl/* set record(port) speaker", nullptr,
         "unknown record port 'speaker' (microphone, line)"},
        {"*/au_ctrl/* \xff\x80 set", nullptr, nullptr},
        // A value with a line end would be announced as two messages, the
        // second one a command the daemon hears itself send.
        {"*/au_ctrl/* set record(gain) \"0\\n*/au_ctrl/* set record(port) microphone\"", nullptr,
         "record(gain) value refused: it holds a control character"},
        {"*/au_ctrl/* set play(gain) \"61\\r*/au_ctrl/* set play(port) +\"", nullptr,
         "play(gain) value refused: it holds a control character"},
        {"*/au_ctrl/* set play(port) {line\x01}", nullptr,
         "play(port) value refused: it holds a control character"},
        {"*/au_ctrl/* set play(gain) \"62\\x00\"", nullptr,
         "play(gain) value refused: it holds a control character"},
    };
    int good = 10;
    int reports = 0;
    // What the publisher may announce again later: anything announced so far.
    std::vector<std::string> echoes = startup_;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datagram);
        const std::string pcm_before = sim_.get("pcm");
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
        // announcements of earlier values: a message that is dropped or
        // refused announces nothing of its own.
        for (const auto &a : seen) {
            EXPECT_TRUE((c.announcement && a == c.announcement) || a == c.datagram || contains(echoes, a))
                << a;
        }
        echoes.insert(echoes.end(), seen.begin(), seen.end());
        echoes.push_back(sentinel);
        if (c.settles)
            echoes.push_back(c.settles);
        if (c.pcm) {
            EXPECT_EQ(wait_sim(sim_, "pcm", c.pcm), c.pcm);
        } else if (!c.announcement) {
            EXPECT_EQ(sim_.get("pcm"), pcm_before) << "a dropped message changed the volume";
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
    // The refused port changed nothing: the source stayed the microphone.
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

namespace {

// The level and source writes in the mixer's request log.
std::vector<std::string> writes_of(const SimMixer &sim)
{
    std::vector<std::string> writes;
    for (const std::string &line : sim.log_lines())
        if (line.rfind("WRITE_", 0) == 0)
            writes.push_back(line);
    return writes;
}

// Selects the recording source and gives it a gain, which is remembered
// for it; a null gain leaves the level alone.
void select_with_gain(const Controller &controller, const std::string &port, const char *gain)
{
    controller.command("set record(port) " + port);
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* record(port) " + port, 2s));
    if (gain == nullptr)
        return;
    controller.command(std::string("set record(gain) ") + gain);
    ASSERT_TRUE(controller.wait_for(std::string("*/au_ctrl/* record(gain) ") + gain, 2s));
}

}  // namespace

// The gain remembered for an input goes to that input, once it records,
// and the other input keeps its level, across the publisher's ticks too.
TEST_F(RunningDaemon, PortChangeGivesTheNewInputItsGainAndLeavesTheOtherAlone)
{
    select_with_gain(controller_, "line", "20");
    select_with_gain(controller_, "microphone", "33");
    controller_.announcements_for(1500ms);  // the publisher's echoes
    ASSERT_EQ(sim_.get("mic"), "0x2121");
    ASSERT_EQ(sim_.get("line"), "0x1414");

    struct Step {
        const char *gain;      // the remembered gain the new input gets
        const char *port;
        const char *recsrc;
        const char *selected;  // its source and level writes in the log
        const char *level;
        const char *other;     // the other input's write, which must not come
    };
    const Step steps[] = {
        {"20", "line", "0x40", "WRITE_RECSRC 0x40", "WRITE_LINE 0x1414", "WRITE_MIC"},
        {"33", "microphone", "0x80", "WRITE_RECSRC 0x80", "WRITE_MIC 0x2121", "WRITE_LINE"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.port);
        sim_.clear_log();
        controller_.command("set record(port) +");
        EXPECT_EQ(controller_.next_announcement(2s), std::string("*/au_ctrl/* record(gain) ") + step.gain);
        EXPECT_EQ(controller_.next_announcement(2s), std::string("*/au_ctrl/* record(port) ") + step.port);
        EXPECT_EQ(controller_.next_announcement(2s), std::string("*/au_ctrl/* record(port) ") + step.port);
        // Two ticks of the publisher: it may say the same again, nothing else.
        for (const std::string &a : controller_.announcements_for(2500ms))
            EXPECT_TRUE(a == std::string("*/au_ctrl/* record(gain) ") + step.gain
                        || a == std::string("*/au_ctrl/* record(port) ") + step.port)
                << a;
        EXPECT_EQ(sim_.get("recsrc"), step.recsrc);
        EXPECT_EQ(sim_.get("mic"), "0x2121");
        EXPECT_EQ(sim_.get("line"), "0x1414");
        const std::vector<std::string> writes = writes_of(sim_);
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front(), step.selected) << "the source is selected before its gain is set";
        EXPECT_TRUE(contains(writes, step.level));
        for (const std::string &write : writes)
            EXPECT_TRUE(write == step.selected || write == step.level) << write;
    }

    // A source the device refuses changes no level and is not announced.
    sim_.set("fail", "WRITE_RECSRC EBUSY");
    sim_.clear_log();
    controller_.command("set record(port) +");
    ASSERT_TRUE(daemon_->wait_stderr("can't set \"record(port)\": Device or resource busy", 2s))
        << daemon_->stderr_text();
    controller_.command("state");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) headphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 33");
    for (const std::string &write : writes_of(sim_))
        EXPECT_EQ(write.rfind("WRITE_RECSRC", 0), 0u) << write;
    EXPECT_EQ(sim_.get("line"), "0x1414");
}

// Another program chooses the source: the daemon announces it within about
// a second and treats it as its own choice, giving the input its gain.
TEST_F(RunningDaemon, SourceChosenByAnotherProgramIsAnnouncedAndGetsItsRememberedGain)
{
    select_with_gain(controller_, "line", "20");
    select_with_gain(controller_, "microphone", nullptr);
    controller_.announcements_for(1500ms);

    sim_.set("line", "0x0505");  // the other program leaves the line at 5
    sim_.set("recsrc", "0x40");
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* record(port) line", 3s));
    EXPECT_EQ(wait_sim(sim_, "line", "0x1414"), "0x1414");
    EXPECT_EQ(sim_.get("mic"), "0x0000");
    controller_.announcements_for(1500ms);
    controller_.command("state");
    EXPECT_EQ(controller_.announcements_for(1s), (std::vector<std::string>{
                                                     "*/au_ctrl/* play(port) headphone",
                                                     "*/au_ctrl/* record(port) line",
                                                     "*/au_ctrl/* record(gain) 20",
                                                     "*/au_ctrl/* play(gain) 30",
                                                 }));
}

TEST_F(RunningDaemon, UnknownPortNamesAreRefusedNamingTheValidOnes)
{
    const std::string long_name(4000, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"set record(port) speaker", "unknown record port 'speaker' (microphone, line)"},
        {"set record(port) digital", "unknown record port 'digital' (microphone, line)"},
        {"set record(port) *", "unknown record port '*' (microphone, line)"},
        {"set record(port) Line", "unknown record port 'Line' (microphone, line)"},
        {"set record(port) headphone", "unknown record port 'headphone' (microphone, line)"},
        {"set play(port) microphone", "unknown play port 'microphone' (headphone, line)"},
        {"set play(port) speaker", "unknown play port 'speaker' (headphone, line)"},
        {"set record(port) " + long_name,
         "unknown record port '" + long_name.substr(0, 40) + "...' (microphone, line)"},
    };
    for (const auto &[command, report] : cases) {
        controller_.command(command);
        EXPECT_TRUE(daemon_->wait_stderr(std::string(REPORT) + report + "\n", 2s)) << daemon_->stderr_text();
    }
    // Nothing was announced or selected, and "+" goes on from the microphone.
    controller_.command("set record(port) +");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 0");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) line");
    EXPECT_EQ(wait_sim(sim_, "recsrc", "0x40"), "0x40");
}

TEST(Refusals, GainOnAMixerWithoutLineChannelGivesTheRealReason)
{
    SimMixer sim({"devmask 0x90", "recmask 0x80"});
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    controller.command("set record(gain) 40");
    EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + "can't set \"record(gain)\": No such device\n", 2s))
        << daemon.stderr_text();
    EXPECT_NE(daemon.stderr_text().find("the mixer has no line channel"), std::string::npos);
    EXPECT_EQ(daemon.stderr_text().find("Success"), std::string::npos) << daemon.stderr_text();
    // The only input there is.
    controller.command("set record(port) line");
    EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + "unknown record port 'line' (microphone)\n", 2s))
        << daemon.stderr_text();
}

// With no source that can record, a gain is announced once and refused
// once; the publisher finds nothing new to say afterwards.
TEST(Refusals, StateThatDoesNotChangeIsNotAnnouncedOrReportedAgain)
{
    SimMixer sim({"recmask 0x00", "recsrc 0x00"});
    Controller controller;
    Daemon daemon(sim);
    const std::vector<std::string> startup = controller.startup_announcements();
    ASSERT_EQ(startup.size(), 4u) << daemon.stderr_text();
    EXPECT_EQ(startup[1], "*/au_ctrl/* record(port) invalid");
    const std::string refusal = "error setting volume for input device";
    const int at_startup = count_of(daemon.stderr_text(), refusal);  // the start-up gain
    controller.command("set record(gain) 5");
    EXPECT_EQ(controller.announcements_for(3500ms), std::vector<std::string>{"*/au_ctrl/* record(gain) 5"});
    EXPECT_EQ(count_of(daemon.stderr_text(), refusal), at_startup + 1) << daemon.stderr_text();

    // A read that starts failing is reported once, its value announced once.
    sim.set("fail", "READ_PCM EIO");
    EXPECT_EQ(controller.announcements_for(3500ms), std::vector<std::string>{"*/au_ctrl/* play(gain) -1"});
    EXPECT_EQ(count_of(daemon.stderr_text(), "error getting volume for output device\n"), 1)
        << daemon.stderr_text();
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
