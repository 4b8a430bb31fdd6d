// The daemon on an ALSA card, with amixer as the other program: its
// changes are announced at once, and the daemon's own show in amixer; and
// the start-up that finds no mixer at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "e2e.h"
#include "sim_card.h"

namespace {

// A daemon on a simulated ALSA card of its own, with a controller that has
// read its four start-up announcements.
class AlsaDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SimCard::have_amixer())
            GTEST_SKIP() << "amixer (alsa-utils) is not installed";
        daemon_.emplace(card_.no_oss_mixer(), card_.environment());
        startup_ = controller_.startup_announcements();
        ASSERT_EQ(startup_.size(), 4u) << daemon_->stderr_text();
    }

    // Runs amixer on the card; fails the test when amixer does.
    void amixer(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"amixer", "-q"};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProgramResult result = card_.run(argv);
        ASSERT_EQ(result.status, 0) << result.output;
    }

    SimCard card_;
    Controller controller_;
    std::optional<Daemon> daemon_;
    std::vector<std::string> startup_;
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// How often the text occurs in a longer one.
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// The CPU time a process has used so far, user and system.
std::chrono::milliseconds cpu_time(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command name
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
        if (i == 14 || i == 15)  // utime, stime
            ticks += std::stol(field);
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace

TEST_F(AlsaDaemon, StartsOnTheCardAndSaysWhichElementsItUses)
{
    EXPECT_EQ(startup_[0], "*/au_ctrl/* play(port) headphone");
    EXPECT_EQ(startup_[1], "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(startup_[2], "*/au_ctrl/* record(gain) 0");
    EXPECT_EQ(startup_[3], "*/au_ctrl/* play(gain) 30");
    EXPECT_EQ(daemon_->stderr_text(), "nuv_audioctl: mixer: ALSA card \"default\" (Simulated card): volume \"PCM\", "
                                      "inputs \"Line\" \"Mic\", chosen with capture switches, one on at a time\n"
                                      "nuv_audioctl: listening on 225.2.0.1 port 5010; watchdog on: a controller must "
                                      "say \"active\" within 20 s of the start, then every 30 s (--no-watchdog: none "
                                      "needed)\n");
}

// Every change amixer makes is announced as soon as the card reports it,
// not by the publisher's one-second look: by amixer's end or well within
// half a second of it. Each change comes a while after the previous
// announcement, apart from the publications that one caused (a change read
// in by one of them would be announced without the card's event); the look
// would then announce each change after the first about a second after the
// previous announcement. The delays from amixer's start (its own run
// included) are printed; bench/RESULTS.md keeps the figures.
TEST_F(AlsaDaemon, ChangesByAmixerAreAnnouncedByTheCardsEvents)
{
    using Clock = std::chrono::steady_clock;
    const int levels[] = {10, 90, 45, 0, 100, 63, 27, 81, 5};
    std::string shown;
    for (int level : levels) {
        SCOPED_TRACE(level);
        std::this_thread::sleep_for(100ms);
        const auto start = Clock::now();
        amixer({"sset", "PCM", std::to_string(level) + "%"});
        const auto ended = Clock::now();
        EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(gain) " + std::to_string(level));
        const auto announced = Clock::now();
        EXPECT_LT(announced - ended, 500ms) << "announced by the one-second look, not by the card's event";
        shown += std::to_string(std::chrono::duration<double, std::milli>(announced - start).count()).substr(0, 5)
                 + " ms ";
    }
    std::printf("amixer's change to announcement: %s\n", shown.c_str());

    amixer({"sset", "Mic", "10"});
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 32");
}

// Another program's change that comes the moment the previous one was
// announced, while the daemon still reads the mixer back after it, is
// announced at once too, not a second later by the timer. The moment is
// short: many rounds are needed to meet it (once in a few hundred here).
TEST_F(AlsaDaemon, ChangeRightAfterAnAnnouncementIsAnnouncedAtOnce)
{
    for (int i = 0; i < 1000; i++) {
        SCOPED_TRACE(i);
        if (i % 100 == 0)
            controller_.command("active");  // the rounds outlast the watchdog's first period
        card_.set("pcm " + std::to_string(card_.raw_for_level("pcm", 20)));
        ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 20", 2s));
        card_.set("pcm " + std::to_string(card_.raw_for_level("pcm", 80)));
        ASSERT_EQ(controller_.next_announcement(500ms), "*/au_ctrl/* play(gain) 80");
    }
}

TEST_F(AlsaDaemon, ChangesByTheDaemonShowInAmixer)
{
    controller_.command("set play(gain) 70");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 70", 2s));
    EXPECT_TRUE(has(card_.run({"amixer", "sget", "PCM"}).output, "Front Right: Playback 179 [70%]"));

    controller_.command("set record(port) line");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(port) line", 2s));
    controller_.command("set record(gain) 50");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 50", 2s));
    const std::string line = card_.run({"amixer", "sget", "Line"}).output;
    EXPECT_TRUE(has(line, "Front Left: Capture 16 [52%] [on]")) << line;
    EXPECT_TRUE(has(card_.run({"amixer", "sget", "Mic"}).output, "[off]"));
}

// A source another program chooses is announced with the level that input
// has, and the daemon writes nothing: the line keeps its own level, not
// one the daemon remembered.
TEST_F(AlsaDaemon, SourceChosenByAmixerIsAnnouncedWithTheLevelThatInputHas)
{
    controller_.command("set record(gain) 40");  // the microphone's
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 40", 2s));
    card_.set("line " + std::to_string(card_.raw_for_level("line", 13)));
    const std::string line_level = card_.get("line");
    controller_.announcements_for(300ms);

    amixer({"sset", "Line", "cap"});
    const std::vector<std::string> seen = controller_.announcements_for(700ms);
    // amixer may switch the microphone off before the line on: an
    // announcement in between may show no source; the last ones count.
    std::string port, gain;
    for (const std::string &a : seen) {
        if (a.rfind("*/au_ctrl/* record(port) ", 0) == 0)
            port = a;
        if (a.rfind("*/au_ctrl/* record(gain) ", 0) == 0)
            gain = a;
    }
    EXPECT_EQ(port, "*/au_ctrl/* record(port) line");
    EXPECT_EQ(gain, "*/au_ctrl/* record(gain) 13");
    EXPECT_EQ(card_.get("source"), "line");
    EXPECT_EQ(card_.get("line"), line_level) << "watching wrote the line's level";
    EXPECT_EQ(daemon_->stderr_text().find("failed"), std::string::npos) << daemon_->stderr_text();
}

// A card unplugged: it stops answering (its descriptor stays readable and
// its events fail) and cannot be opened. The daemon says so once, stops
// watching instead of spinning on the descriptor, announces the levels as
// failed reads (-1), refuses changes and keeps answering; plugged in
// again, it is opened again within the publisher's second, said again,
// its levels announced, and other programs' changes are announced at once
// again.
TEST_F(AlsaDaemon, UnpluggedCardIsReportedOnceAndOpenedAgainWhenPluggedIn)
{
    card_.set("open_errno ENODEV");
    card_.set("fail events ENODEV");
    ASSERT_TRUE(daemon_->wait_stderr("nuv_audioctl: mixer stopped reporting changes: No such device", 2s))
        << daemon_->stderr_text();
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) -1", 2500ms));

    const auto used_before = cpu_time(daemon_->pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(cpu_time(daemon_->pid()) - used_before, 500ms) << "the daemon spins on the card's descriptor";
    controller_.command("set play(gain) 50");
    EXPECT_TRUE(daemon_->wait_stderr(
        "nuv_audioctl: control message failed: can't set \"play(gain)\": No such device\n", 2s))
        << daemon_->stderr_text();
    controller_.command("state");
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* play(port) headphone", 2s));

    card_.set("open_errno none");
    card_.set("unfail events");
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 30", 2500ms));
    EXPECT_EQ(occurrences(daemon_->stderr_text(), "nuv_audioctl: mixer: ALSA card \"default\""), 2u)
        << daemon_->stderr_text();
    amixer({"sset", "PCM", "70%"});
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 70", 500ms));
    EXPECT_EQ(occurrences(daemon_->stderr_text(), "stopped reporting changes"), 1u) << daemon_->stderr_text();
    EXPECT_TRUE(daemon_->running());
}

// Neither /dev/mixer nor the card: one line with both reasons and remedies.
TEST(AlsaStartup, NoUsableMixerNamesBothAndExitsNonZero)
{
    SimCard card({"open_errno ENODEV"});
    Controller controller;
    Daemon daemon(card.no_oss_mixer(), card.environment());
    const std::optional<int> status = daemon.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    const std::string err = daemon.stderr_text();
    EXPECT_EQ(err.rfind("nuv_audioctl: no usable mixer: /dev/mixer: No such file or directory; ", 0), 0u) << err;
    EXPECT_TRUE(has(err, "; ALSA card \"default\": No such device (load the kernel's OSS mixer emulation, "
                         "snd-mixer-oss, or name a card that exists with --alsa-card"))
        << err;
    EXPECT_EQ(count_of(err, "\n"), 1) << err;
    EXPECT_FALSE(pid_file_exists());
}
