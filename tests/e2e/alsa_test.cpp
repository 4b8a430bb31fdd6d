// The daemon on an ALSA card, with amixer as the other program: its
// changes are announced at once, and the daemon's own show in amixer; and
// the start-up that finds no mixer at all.
#include <gtest/gtest.h>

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

}  // namespace

TEST_F(AlsaDaemon, StartsOnTheCardAndSaysWhichElementsItUses)
{
    EXPECT_EQ(startup_[0], "*/au_ctrl/* play(port) headphone");
    EXPECT_EQ(startup_[1], "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(startup_[2], "*/au_ctrl/* record(gain) 0");
    EXPECT_EQ(startup_[3], "*/au_ctrl/* play(gain) 30");
    EXPECT_EQ(daemon_->stderr_text(), "nuv_audioctl: mixer: ALSA card \"default\" (Simulated card): volume \"PCM\", "
                                      "inputs \"Line\" \"Mic\", source exclusive capture switches\n");
}

// The one-second publisher would take up to a second; every one of several
// changes must come well within a third of that.
TEST_F(AlsaDaemon, ChangesByAmixerAreAnnouncedAtOnce)
{
    const char *levels[] = {"10%", "90%", "45%", "0%", "100%"};
    const char *announced[] = {"10", "90", "45", "0", "100"};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(levels[i]);
        amixer({"sset", "PCM", levels[i]});
        const auto done = std::chrono::steady_clock::now();
        EXPECT_EQ(controller_.next_announcement(2s), std::string("*/au_ctrl/* play(gain) ") + announced[i]);
        EXPECT_LT(std::chrono::steady_clock::now() - done, 400ms);
    }
    amixer({"sset", "Mic", "10"});
    EXPECT_EQ(controller_.next_announcement(400ms), "*/au_ctrl/* record(gain) 32");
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

TEST_F(AlsaDaemon, SourceChosenByAmixerIsAnnouncedWithTheRememberedGain)
{
    controller_.command("set record(gain) 40");  // remembered for the microphone
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 40", 2s));
    controller_.announcements_for(300ms);

    amixer({"sset", "Line", "cap"});
    const std::vector<std::string> seen = controller_.announcements_for(700ms);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "*/au_ctrl/* record(port) line"), seen.end());
    // Line's gain remembered from start-up, restored as for a controller's choice.
    EXPECT_NE(std::find(seen.begin(), seen.end(), "*/au_ctrl/* record(gain) 0"), seen.end());
    EXPECT_EQ(card_.get("source"), "line");
    EXPECT_EQ(daemon_->stderr_text().find("failed"), std::string::npos) << daemon_->stderr_text();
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
    EXPECT_EQ(err.rfind("nuv_audioctl: no usable mixer: /dev/mixer: No such file or directory (load ", 0), 0u) << err;
    EXPECT_TRUE(has(err, "; ALSA card \"default\": No such device (name a card that exists in NUV_AUDIOCTL_ALSA"))
        << err;
    EXPECT_EQ(count_of(err, "\n"), 1) << err;
    EXPECT_FALSE(pid_file_exists());
}
