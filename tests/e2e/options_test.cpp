// The options for a daemon that runs without a controller, or on a mixer
// other than the first: --keep-levels, --no-watchdog, --mixer and
// --alsa-card, on both simulated mixers; and the line that says what a
// mixer that cannot be opened for want of permission needs.
#include <sys/wait.h>

#include "both_mixers.h"
#include "e2e.h"

namespace {

// The first line of a text.
std::string first_line(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// A simulated mixer of either kind, the daemon not started yet.
class DaemonOptions : public ::testing::TestWithParam<MixerKind> {
protected:
    void SetUp() override { mixer_.emplace(GetParam()); }

    // Starts the daemon with these arguments and reads its four start-up
    // announcements, as "ELEMENT VALUE".
    std::vector<std::string> start(std::vector<std::string> args)
    {
        mixer_->start(daemon_, {}, std::move(args));
        std::vector<std::string> said;
        for (const std::string &announcement : controller_.startup_announcements())
            said.push_back(announcement.substr(announcement.find(' ') + 1));
        return said;
    }

    std::optional<TestMixer> mixer_;
    Controller controller_;
    std::optional<Daemon> daemon_;
};

NUV_ON_BOTH_MIXERS(DaemonOptions);

// With --keep-levels nothing is written at start: the announcements say
// what a person left in the mixer, and each input keeps its own level
// when it is selected, remembered from what was read.
TEST_P(DaemonOptions, KeepLevelsStartsFromWhatTheMixerHolds)
{
    mixer_->set_source("line");
    mixer_->set_level("line", 45);
    mixer_->set_level("mic", 20);
    mixer_->set_level("pcm", 70);
    const int line = mixer_->level("line"), mic = mixer_->level("mic"), pcm = mixer_->level("pcm");
    EXPECT_EQ(start({"--keep-levels"}),
              (std::vector<std::string>{"play(port) headphone", "record(port) line",
                                        "record(gain) " + std::to_string(line), "play(gain) " + std::to_string(pcm)}))
        << daemon_->stderr_text();
    EXPECT_EQ(mixer_->source(), "line");
    EXPECT_EQ(mixer_->level("pcm"), pcm) << mixer_->held("pcm");

    controller_.command("set record(port) microphone");
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) " + std::to_string(mic), 3s))
        << "the microphone's own level, not the line's";
    ASSERT_TRUE(mixer_->wait_source("microphone"));
    EXPECT_EQ(mixer_->level("mic"), mic) << mixer_->held("mic");
    controller_.command("set record(port) line");
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) " + std::to_string(line), 3s));
    ASSERT_TRUE(mixer_->wait_source("line"));
    EXPECT_EQ(mixer_->level("line"), line) << mixer_->held("line");
    EXPECT_EQ(daemon_errors(*daemon_), "");
}

// Without --keep-levels a start still resets the mixer, as a controller
// that relies on it expects.
TEST_P(DaemonOptions, WithoutKeepLevelsTheStartUpSettingsAreWritten)
{
    mixer_->set_source("line");
    mixer_->set_level("pcm", 70);
    EXPECT_EQ(start({}), (std::vector<std::string>{"play(port) headphone", "record(port) microphone",
                                                   "record(gain) 0", "play(gain) 30"}));
    EXPECT_TRUE(mixer_->wait_level("pcm", 30)) << mixer_->held("pcm");
    EXPECT_EQ(mixer_->source(), "microphone");
}

// --no-watchdog: a daemon nobody says "active" to runs on past the
// watchdog's first check; "exit" still ends it. (One daemon per mixer: a
// second daemon with a watchdog cannot run beside it for comparison.)
TEST_P(DaemonOptions, NoWatchdogRunsOnWithoutActiveAndEndsOnExit)
{
    ASSERT_EQ(start({"--no-watchdog", "--pid-file", "/var/tmp/unwatched.pid"}).size(), 4u)
        << daemon_->stderr_text();
    // The watchdog's first check comes 20 s after start-up; a daemon that
    // keeps one and hears no "active" has ended by 23 s (the watchdog's
    // own tests hold it to 20 s give or take 3).
    std::this_thread::sleep_for(24s);
    EXPECT_TRUE(daemon_->running()) << daemon_->stderr_text();

    controller_.command("set play(gain) 40");
    EXPECT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 40", 3s)) << "it still answers";
    controller_.command("exit");
    EXPECT_TRUE(exited_with(daemon_->wait_exit(5s), 0));
    EXPECT_EQ(daemon_errors(*daemon_), "");
    EXPECT_NE(daemon_->stderr_text().find("\nnuv_audioctl: listening on 225.2.0.1 port 5010; watchdog off "
                                          "(--no-watchdog)\n"),
              std::string::npos)
        << daemon_->stderr_text();
}

// --no-watchdog leaves the signals as they are: SIGTERM ends the daemon.
TEST_P(DaemonOptions, NoWatchdogStillEndsOnSigterm)
{
    ASSERT_EQ(start({"--no-watchdog"}).size(), 4u) << daemon_->stderr_text();
    daemon_->send_signal(SIGTERM);
    EXPECT_TRUE(exited_with(daemon_->wait_exit(5s), 0));
    EXPECT_FALSE(pid_file_exists());
}

// A mixer the daemon may not open: the line says so and names the audio
// group, and nothing about kernel modules.
TEST_P(DaemonOptions, PermissionFailureNamesTheAudioGroup)
{
    mixer_->refuse_open("EACCES");
    mixer_->start(daemon_);
    EXPECT_TRUE(exited_with(daemon_->wait_exit(10s), 1));
    const std::string reason = GetParam() == MixerKind::oss
                                   ? "/dev/mixer: Permission denied"
                                   : "/dev/mixer: No such file or directory; ALSA card \"default\": Permission denied";
    EXPECT_EQ(daemon_->stderr_text(), "nuv_audioctl: no usable mixer: " + reason +
                                          " (the daemon's user may not use the mixer: make it a member of the "
                                          "audio group)\n");
    EXPECT_FALSE(pid_file_exists());
}

// The daemon's first line names the mixer it opened and what it uses of it;
// the next one where it listens and that the watchdog is on.
TEST_P(DaemonOptions, FirstLinesNameTheMixerOpenedAndWhereTheDaemonListens)
{
    ASSERT_EQ(start({}).size(), 4u);
    const std::string text = daemon_->stderr_text();
    EXPECT_EQ(first_line(text),
              GetParam() == MixerKind::oss
                  ? "nuv_audioctl: mixer: OSS mixer \"/dev/mixer\": volume \"pcm\", inputs \"line\" \"mic\", "
                    "chosen with the recording source"
                  : "nuv_audioctl: mixer: ALSA card \"default\" (Simulated card): volume \"PCM\", inputs \"Line\" "
                    "\"Mic\", chosen with capture switches, one on at a time");
    EXPECT_EQ(first_line(text.substr(text.find('\n') + 1)),
              "nuv_audioctl: listening on 225.2.0.1 port 5010; watchdog on: a controller must say \"active\" "
              "within 20 s of the start, then every 30 s (--no-watchdog: none needed)");
}

// --help names every option, the variable that names the card, and what
// the watchdog wants and says.
TEST(DaemonHelp, NamesEveryOptionAndTheVariable)
{
    SimMixer sim;
    Daemon daemon(sim, {}, {"--help"});
    EXPECT_TRUE(exited_with(daemon.wait_exit(5s), 0));
    const std::string help = daemon.stdout_text();
    for (const char *named : {"--pid-file PATH", "--mixer PATH", "--alsa-card NAME", "--no-watchdog",
                              "--keep-levels", "NUV_AUDIOCTL_ALSA=NAME", "\"active\" within 20 s",
                              "every 30 s", "no connection to KEB"})
        EXPECT_NE(help.find(named), std::string::npos) << named << " is not in:\n" << help;
    EXPECT_EQ(sim.log_lines(), std::vector<std::string>{}) << "the mixer was touched";
}

// The entries of a card's environment that make it the default card, and
// not its absent /dev/mixer.
std::vector<std::string> card_entries(const SimCard &card)
{
    std::vector<std::string> entries;
    for (const std::string &entry : card.environment())
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("NUV_ALSA_SIM=", 0) == 0)
            entries.push_back(entry);
    return entries;
}

// What the command line names is the mixer used, whatever else there is.
struct NamedMixer {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;  // besides a working /dev/mixer and the card's
    const char *first_line;        // the daemon's first line on standard error
};

void PrintTo(const NamedMixer &row, std::ostream *os)
{
    *os << row.name;
}

class NamedMixerTest : public ::testing::TestWithParam<NamedMixer> {};

TEST_P(NamedMixerTest, TheNamedMixerIsUsedAndNoOther)
{
    SimMixer oss;
    SimCard card;
    std::vector<std::string> env = card_entries(card);
    env.insert(env.end(), GetParam().env.begin(), GetParam().env.end());
    Controller controller;
    Daemon daemon(oss, env, GetParam().args);
    const std::string first = GetParam().first_line;
    if (first.find("no usable mixer") != std::string::npos) {
        EXPECT_TRUE(exited_with(daemon.wait_exit(10s), 1));
        EXPECT_EQ(daemon.stderr_text(), first + "\n");
        EXPECT_EQ(oss.log_lines(), std::vector<std::string>{}) << "/dev/mixer was opened";
        return;
    }
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    EXPECT_EQ(first_line(daemon.stderr_text()), first);
    controller.command("set play(gain) 40");
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 40", 3s));
    if (first.find("ALSA card") != std::string::npos) {
        const std::string raw = std::to_string(card.raw_for_level("pcm", 40));
        EXPECT_EQ(oss.log_lines(), std::vector<std::string>{}) << "/dev/mixer was opened";
        for (int tries = 0; tries < 200 && card.get("pcm") != raw + " " + raw; ++tries)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(card.get("pcm"), raw + " " + raw);
    } else {
        EXPECT_EQ(wait_sim(oss, "pcm", "0x2828"), "0x2828");
        EXPECT_EQ(card.get("pcm"), "128 128") << "the card was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, NamedMixerTest,
    ::testing::Values(
        // The simulated OSS mixer answers at /dev/mixer9 only.
        NamedMixer{"MixerPath", {"--mixer", "/dev/mixer9"}, {"NUV_MIXER_SIM_DEVICE=/dev/mixer9"},
                   "nuv_audioctl: mixer: OSS mixer \"/dev/mixer9\": volume \"pcm\", inputs \"line\" \"mic\", "
                   "chosen with the recording source"},
        // A card named beside the variable wins, and /dev/mixer is not tried.
        NamedMixer{"AlsaCard", {"--alsa-card", "nuvsim"}, {"NUV_AUDIOCTL_ALSA=hw:77"},
                   "nuv_audioctl: mixer: ALSA card \"nuvsim\" (Simulated card): volume \"PCM\", inputs \"Line\" "
                   "\"Mic\", chosen with capture switches, one on at a time"},
        // Both named: the device first.
        NamedMixer{"BothNamed", {"--alsa-card=nuvsim", "--mixer=/dev/mixer"}, {},
                   "nuv_audioctl: mixer: OSS mixer \"/dev/mixer\": volume \"pcm\", inputs \"line\" \"mic\", "
                   "chosen with the recording source"},
        // A named device that is missing ends the start: no other mixer stands in.
        NamedMixer{"MissingMixerPath", {"--mixer", "/dev/mixer9"}, {"NUV_AUDIOCTL_ALSA=default"},
                   "nuv_audioctl: no usable mixer: /dev/mixer9: No such file or directory (load the kernel's OSS "
                   "mixer emulation, snd-mixer-oss)"}),
    [](const ::testing::TestParamInfo<NamedMixer> &info) { return std::string(info.param.name); });

}  // namespace
