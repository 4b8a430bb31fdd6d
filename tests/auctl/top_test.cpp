// auctl top in a pseudo-terminal (a tmux session of its own), against the
// real daemon on the simulated OSS mixer and on the simulated ALSA card,
// each case in a sandbox of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <csignal>

#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "both_mixers.h"
#include "child.h"

namespace {

const std::string TMUX = "/usr/bin/tmux";

// top in its own tmux server, against the daemon on either mixer.
class AuctlTop : public BothMixersDaemon {
protected:
    void SetUp() override
    {
        if (access(TMUX.c_str(), X_OK) != 0)
            GTEST_SKIP() << "tmux is not installed (tools/setup installs it)";
        BothMixersDaemon::SetUp();
        if (HasFatalFailure())
            return;
        char dir[] = "/tmp/auctl-top-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        // When top ends, the pane stays and says how.
        const FinishedRun start = tmux({"new-session", "-d", "-x", std::to_string(columns()),
                                         "-y", std::to_string(lines()),
                                         top_command() + "; echo top-ended-$?; sleep 120"});
        ASSERT_EQ(start.exit_status, 0) << start.err;
    }
    void TearDown() override
    {
        if (dir_.empty())
            return;
        tmux({"kill-server"});
        run_to_end({"/bin/rm", "-rf", dir_});
    }

    // The size of the window.
    virtual int columns() const { return 100; }
    virtual int lines() const { return 30; }

    // The shell command that runs top in the pane.
    virtual std::string top_command() const { return std::string(AUCTL_PATH) + " top"; }

    // Runs a tmux command on this test's own server.
    FinishedRun tmux(std::vector<std::string> args) const
    {
        std::vector<std::string> argv{TMUX, "-S", dir_ + "/socket", "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_to_end(argv);
    }

    std::string screen() const { return tmux({"capture-pane", "-p"}).out; }

    // Waits until the screen holds every one of TEXTS, and none of ABSENT.
    bool wait_for_screen(std::initializer_list<std::string> texts, std::string &last,
                         std::initializer_list<std::string> absent = {}) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            last = screen();
            bool all = true;
            for (const std::string &text : texts)
                all = all && last.find(text) != std::string::npos;
            for (const std::string &text : absent)
                all = all && last.find(text) == std::string::npos;
            if (all)
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }

    void keys(std::initializer_list<std::string> names) const
    {
        std::vector<std::string> args{"send-keys"};
        args.insert(args.end(), names);
        ASSERT_EQ(tmux(args).exit_status, 0);
    }

    std::string dir_;
};

NUV_ON_BOTH_MIXERS(AuctlTop);

// The same, for a case that does not depend on the mixer: run on one.
class AuctlTopWatchdog : public AuctlTop {};
INSTANTIATE_TEST_SUITE_P(Mixers, AuctlTopWatchdog, ::testing::Values(MixerKind::oss), mixer_kind_name);

TEST_P(AuctlTop, ShowsTheStateAndTheKeysChangeGainsAndPorts)
{
    std::string shown;
    ASSERT_TRUE(wait_for_screen({"> record gain", "]   0", "play gain", "]  30",
                                 "record port  microphone", "play port    headphone"},
                                shown))
        << shown;

    keys({"Up", "Up"});  // the record gain is chosen first
    EXPECT_TRUE(mixer_->wait_level("mic", 2, 5s)) << mixer_->held("mic");
    EXPECT_TRUE(wait_for_screen({"]   2", "record gain  2"}, shown)) << shown;

    keys({"Right", "PageDown", "Down"});  // the play gain, 30 - 10 - 1
    EXPECT_TRUE(mixer_->wait_level("pcm", 19, 5s)) << mixer_->held("pcm");
    EXPECT_TRUE(wait_for_screen({"> play gain", "]  19"}, shown)) << shown;

    keys({"r"});
    EXPECT_TRUE(wait_for_screen({"record port  line", "record port  line"}, shown)) << shown;

    // Another program turns the volume: the announcement is drawn at once.
    mixer_->set_level("pcm", 60);
    EXPECT_TRUE(wait_for_screen({"]  60", "play gain    60"}, shown)) << shown;

    keys({"q"});
    EXPECT_TRUE(wait_for_screen({"top-ended-0"}, shown)) << shown;
    EXPECT_TRUE(daemon_->running());
}

// The daemon's watchdog ends it 20 s after start without "active"; top
// sends it while it runs.
TEST_P(AuctlTopWatchdog, KeepsTheDaemonAlive)
{
    std::string shown;
    ASSERT_TRUE(wait_for_screen({"record port  microphone"}, shown)) << shown;
    std::this_thread::sleep_for(25s);
    EXPECT_TRUE(daemon_->running()) << daemon_->stderr_text();
    keys({"q"});
    EXPECT_TRUE(wait_for_screen({"top-ended-0"}, shown)) << shown;
}

// A change asked for is not drawn as done: it is marked pending until the
// daemon announces it. A stopped daemon holds the announcement back.
TEST_P(AuctlTopWatchdog, MarksAChangePendingUntilItIsAnnounced)
{
    std::string shown;
    ASSERT_TRUE(wait_for_screen({"> record gain", "]   0", "record port  microphone"}, shown)) << shown;
    daemon_->send_signal(SIGSTOP);
    keys({"Up"});
    EXPECT_TRUE(wait_for_screen({"]   0  -> 1 (pending)"}, shown)) << shown;
    daemon_->send_signal(SIGCONT);
    EXPECT_TRUE(wait_for_screen({"]   1", "record gain  1"}, shown, {"pending"})) << shown;
}

// A refused "+" is reported with the daemon's reason, and not confirmed by
// an answer to another client's "state" that comes just after it (the
// daemon, stopped, takes both at once).
TEST_P(AuctlTopWatchdog, RefusedNextPortIsReportedThoughAStateAnswerComes)
{
    std::string shown;
    ASSERT_TRUE(wait_for_screen({"> record gain", "]   0", "record port  microphone"}, shown)) << shown;
    mixer_->refuse_source("EBUSY");
    daemon_->send_signal(SIGSTOP);
    keys({"r"});
    EXPECT_TRUE(wait_for_screen({"record port  microphone  -> next (pending)"}, shown)) << shown;
    EXPECT_EQ(run_to_end({AUCTL_PATH, "--no-wait", "send", "state"}).exit_status, 0);
    daemon_->send_signal(SIGCONT);
    EXPECT_TRUE(wait_for_screen({"the daemon refused record port +: can't set \"record(port)\""}, shown,
                                {"pending"}))
        << shown;
}

// With nothing answering "state", the screen says so, a change asked for
// meanwhile is reported not taken, and the saying ends when the daemon
// answers again.
TEST_P(AuctlTopWatchdog, SaysWhenNoDaemonAnswersUntilOneDoes)
{
    std::string shown;
    ASSERT_TRUE(wait_for_screen({"> record gain", "]   0", "record port  microphone"}, shown)) << shown;
    daemon_->send_signal(SIGSTOP);
    keys({"Up"});
    EXPECT_TRUE(wait_for_screen({"no daemon answers", "record gain 1 was not taken: no daemon answers", "]   0"},
                                shown, {"pending"}))
        << shown;
    daemon_->send_signal(SIGCONT);
    EXPECT_TRUE(wait_for_screen({"record gain"}, shown, {"no daemon answers:"})) << shown;
}

// Whatever else writes to the terminal (a daemon's standard error) spoils
// the screen; Ctrl-L draws it anew.
class AuctlTopRepaint : public AuctlTop {
protected:
    std::string top_command() const override
    {
        return "(sleep 2; echo SCRIBBLED) & " + AuctlTop::top_command();
    }
};
INSTANTIATE_TEST_SUITE_P(Mixers, AuctlTopRepaint, ::testing::Values(MixerKind::oss), mixer_kind_name);

TEST_P(AuctlTopRepaint, CtrlLRedrawsTheScreen)
{
    std::string shown;
    ASSERT_TRUE(wait_for_screen({"record port  microphone", "SCRIBBLED"}, shown)) << shown;
    keys({"C-l"});
    EXPECT_TRUE(wait_for_screen({"auctl top: nuv_audioctl on", "record port  microphone", "q quit"}, shown,
                                {"SCRIBBLED"}))
        << shown;
}

// A window of 30 columns and 10 lines: every part is shortened, none wraps.
class AuctlTopSmall : public AuctlTop {
protected:
    int columns() const override { return 30; }
    int lines() const override { return 10; }

    // True once the screen's row that begins with LABEL matches PATTERN whole.
    bool wait_for_row(const std::string &label, const std::string &pattern, std::string &shown) const
    {
        const std::regex row(pattern);
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            shown = screen();
            std::istringstream rows(shown);
            for (std::string line; std::getline(rows, line);) {
                line.erase(line.find_last_not_of(' ') + 1);
                if (line.find(label) != std::string::npos && std::regex_match(line, row))
                    return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
    }
};
INSTANTIATE_TEST_SUITE_P(Mixers, AuctlTopSmall, ::testing::Values(MixerKind::oss), mixer_kind_name);

TEST_P(AuctlTopSmall, FitsThe30By10WindowWithoutWrapping)
{
    std::string shown;
    // Each gain row ends with its whole number: a wrapped "30" would end in "3".
    EXPECT_TRUE(wait_for_row("record gain", R"( > record gain +\[\.+\] +0)", shown)) << shown;
    EXPECT_TRUE(wait_for_row("play gain", R"(   play gain +\[#+\.+\] +30)", shown)) << shown;
    EXPECT_TRUE(wait_for_row("record port", R"(   record port  microphone)", shown)) << shown;
    EXPECT_TRUE(wait_for_row("play port", R"(   play port    headphone)", shown)) << shown;
    // The key line, shortened, still lists the keys; the title is cut.
    EXPECT_TRUE(wait_for_row("Home", R"( hl kj 0-9 Home End r p q)", shown)) << shown;
    EXPECT_TRUE(wait_for_row("auctl top", R"( auctl top: nuv_audioctl on .*)", shown)) << shown;
    std::istringstream rows(shown);
    int count = 0;
    for (std::string line; std::getline(rows, line); ++count)
        EXPECT_LE(line.size(), 30u) << line;
    EXPECT_EQ(count, 10) << shown;

    // A change under way is marked in short.
    daemon_->send_signal(SIGSTOP);
    keys({"5"});
    EXPECT_TRUE(wait_for_row("record gain", R"( > record gain +(\[\.+\])? +0 ->50)", shown)) << shown;
    daemon_->send_signal(SIGCONT);
    EXPECT_TRUE(mixer_->wait_level("mic", 50, 5s)) << mixer_->held("mic");
    // The announcement keeps its value: the time goes where both do not fit.
    EXPECT_TRUE(wait_for_row("record gain  50", R"(   record gain  50)", shown)) << shown;
}

// The keys of mixer programs: h and l choose, k and j step, digits set
// tens, Home and End the top and the bottom.
TEST_P(AuctlTopSmall, KeysOfMixerProgramsSetTheChosenGain)
{
    std::string shown;
    ASSERT_TRUE(wait_for_row("play gain", R"(   play gain +\[#+\.+\] +30)", shown)) << shown;
    for (const auto &[key, control, level] :
         std::vector<std::tuple<std::string, std::string, int>>{
             {"7", "mic", 70}, {"k", "mic", 71}, {"j", "mic", 70}, {"0", "mic", 0},
             {"l", "pcm", 30}, {"Home", "pcm", 100}, {"9", "pcm", 90}, {"End", "pcm", 0},
             {"h", "mic", 0}, {"Home", "mic", 100}}) {
        keys({key});
        EXPECT_TRUE(mixer_->wait_level(control, level, 5s)) << key << ": " << mixer_->held(control);
    }
    EXPECT_TRUE(wait_for_row("record gain", R"( > record gain +\[#+\] +100)", shown)) << shown;
    EXPECT_TRUE(wait_for_row("play gain", R"(   play gain +\[\.+\] +0)", shown)) << shown;
}

TEST(AuctlTopWithoutTerminal, SaysSoAndFails)
{
    const FinishedRun run = run_to_end({AUCTL_PATH, "top"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "auctl: top needs a terminal; try auctl watch or auctl status\n");
}

}  // namespace
