// The mixer layer on an ALSA card (the simulated one), reached because
// /dev/mixer does not open: element choice, level mapping, source
// selection, odd cards, faults and change events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include "mixer.h"
#include "sim_card.h"
#include "sim_mixer.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A simulated card of this process's own, and no /dev/mixer; the layer is
// started over after each case, so that the cases share one process.
class AlsaMixerTest : public testing::Test {
protected:
    void TearDown() override { mixer_reset(); }
    // Makes the card and opens the layer on it, under another name when
    // one is given; gives what the open printed.
    std::string open_card(const std::vector<std::string> &state = {}, const char *name = nullptr)
    {
        card_.emplace(state);
        card_->no_oss_mixer().apply_to_this_process();
        card_->apply_to_this_process();
        if (name != nullptr)
            setenv("NUV_AUDIOCTL_ALSA", name, 1);
        CaptureStderr();
        EXPECT_EQ(mixer_open(), 0) << mixer_open_failure();
        return GetCapturedStderr();
    }
    SimCard &card() { return *card_; }

private:
    std::optional<SimCard> card_;
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

}  // namespace

TEST_F(AlsaMixerTest, OpensTheDefaultCardSaysWhatItUsesAndAppliesStartUpSettings)
{
    EXPECT_EQ(open_card(), "nuv_audioctl: mixer: ALSA card \"default\" (Simulated card): volume \"PCM\", "
                           "inputs \"Line\" \"Mic\", chosen with capture switches, one on at a time\n");
    EXPECT_EQ(card().get("pcm"), "77 77");  // 30 of 0..255
    EXPECT_EQ(card().get("source"), "mic");
    EXPECT_EQ(card().get("mic"), "0 0");
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    EXPECT_EQ(mixer_get_oport(), PORT_HEADPHONE);
    EXPECT_EQ(mixer_get_volume(), 30);
    std::vector<std::string> inputs, outputs;
    EXPECT_EQ(mixer_get_input_ports(inputs), 2);
    EXPECT_EQ(inputs, (std::vector<std::string>{"line", "microphone"}));
    EXPECT_EQ(mixer_get_output_ports(outputs), 1);
    EXPECT_EQ(outputs, std::vector<std::string>{"line"});
    EXPECT_EQ(mixer_identity().rfind("ALSA card ", 0), 0u) << "no OSS mixer: " << mixer_identity();
}

// Ranges of every kind: wide, narrow (fewer steps than levels), offset, two steps.
TEST_F(AlsaMixerTest, EveryLevelWrittenReadsBackTheSameOnAnyRange)
{
    open_card({"pcm_range -10 245", "mic_range 0 31", "line_range 3 4"});
    ASSERT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    for (int level = 0; level <= 100; level++) {
        ASSERT_EQ(mixer_set_volume(level), 0);
        EXPECT_EQ(mixer_get_volume(), level);
        ASSERT_EQ(mixer_set_gain(level), 0);
        EXPECT_EQ(mixer_get_gain(), level);
    }
    ASSERT_EQ(mixer_set_port(PORT_MICROPHONE), 0);
    ASSERT_EQ(mixer_set_gain(40), 0);
    EXPECT_EQ(card().get("mic"), "12 12");  // 40 of 31 steps: 12.4
    EXPECT_EQ(mixer_get_gain(), 40);
    EXPECT_EQ(mixer_set_volume(150), 0);
    EXPECT_EQ(card().get("pcm"), "245 245");
    EXPECT_EQ(mixer_get_volume(), 100);
    EXPECT_EQ(mixer_set_volume(-5), 0);
    EXPECT_EQ(card().get("pcm"), "-10 -10");
}

TEST_F(AlsaMixerTest, LevelsSetByAnotherProgramReadAsTheNearestLevelOfTheRightChannel)
{
    open_card();
    ASSERT_EQ(mixer_set_gain(40), 0);
    card().set("pcm 0 51");
    EXPECT_EQ(mixer_get_volume(), 20);
    card().set("mic 31 10");  // no longer what 40 became
    EXPECT_EQ(mixer_get_gain(), 32);
    card().set("mic 12 12");  // what 40 became, written by someone else
    EXPECT_EQ(mixer_get_gain(), 40);
}

// A step moves each channel of an element by itself, stops each at an end
// of the range on its own, and remembers what each channel's level became:
// on a range of 31 steps, steps of 1 from another program's levels add up
// on both channels, though most of them move neither raw value.
TEST_F(AlsaMixerTest, AStepMovesEachChannelOnItsOwnAndEachKeepsItsSteps)
{
    open_card();
    card().set("pcm 102 255");  // left 40, right 100
    ASSERT_EQ(mixer_step_volume(1), 0);
    EXPECT_EQ(card().get("pcm"), "105 255");  // 41 of 0..255
    EXPECT_EQ(mixer_get_volume(), 100);
    ASSERT_EQ(mixer_step_volume(-50), 0);
    EXPECT_EQ(card().get("pcm"), "0 128");
    EXPECT_EQ(mixer_get_volume(), 50);

    card().set("mic 5 8");  // left 16, right 26 of 0..31
    for (int i = 0; i < 10; i++)
        ASSERT_EQ(mixer_step_gain(1), 0);
    EXPECT_EQ(card().get("mic"), "8 11");
    EXPECT_EQ(mixer_get_gain(), 36);
    ASSERT_EQ(mixer_step_gain(-36), 0);
    EXPECT_EQ(card().get("mic"), "0 0");
}

// A step the card refuses leaves every channel as it was, in the card and
// in what the layer reads and writes next.
TEST_F(AlsaMixerTest, ARefusedStepLeavesEveryChannelAsItWas)
{
    open_card();
    card().set("pcm 102 255");
    card().set("fail write_pcm EIO");
    CaptureStderr();
    EXPECT_EQ(mixer_step_volume(5), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(GetCapturedStderr(), "") << "the caller says it";
    EXPECT_EQ(card().get("pcm"), "102 255");
    card().set("unfail write_pcm");
    ASSERT_EQ(mixer_step_volume(0), 0);
    EXPECT_EQ(card().get("pcm"), "102 255") << "a refused level was kept for a channel";
}

// Each way a card chooses its recording source.
struct SourceCase {
    const char *name;
    std::vector<std::string> state;
    const char *startup_source;  // how the start-up line names the selector
    const char *line_selected;   // state key and value once line is selected
    const char *mic_after;       // state key and value of the microphone then
};

// Names a case in gtest's messages by its name alone.
void PrintTo(const SourceCase &c, std::ostream *out)
{
    *out << c.name;
}

class AlsaSourceTest : public AlsaMixerTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(AlsaSourceTest, SelectingAnInputMakesItTheOnlySourceAndGainFollowsIt)
{
    const SourceCase &c = GetParam();
    EXPECT_TRUE(has(open_card(c.state), c.startup_source));
    ASSERT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    const std::string line_selected = c.line_selected;
    const std::string key = line_selected.substr(0, line_selected.find(' '));
    EXPECT_EQ(card().get(key), line_selected.substr(key.size() + 1));
    if (*c.mic_after) {
        const std::string mic_after = c.mic_after;
        EXPECT_EQ(card().get(mic_after.substr(0, mic_after.find(' '))), mic_after.substr(mic_after.find(' ') + 1));
    }
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN);
    ASSERT_EQ(mixer_set_gain(100), 0);
    EXPECT_EQ(card().get("line"), "31 31");
    EXPECT_EQ(card().get("mic"), "0 0");
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, AlsaSourceTest,
    testing::Values(SourceCase{"CaptureSource", {}, "chosen with capture switches, one on at a time", "source line", ""},
                    SourceCase{"InputSource", {"selector input_source"}, "chosen with \"Input Source\"", "source line", ""},
                    SourceCase{"Switches", {"selector switches"}, "chosen with their capture switches\n", "line_switch 1",
                               "mic_switch 0"},
                    SourceCase{"None", {"selector none"}, "every input records at once", "selector none", ""}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

TEST_F(AlsaMixerTest, AnotherProgramsChoiceOfSourceIsWhatTheLayerReports)
{
    open_card({"selector switches"});
    card().set("line_switch 1");  // both record: the daemon's choice stands
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    card().set("mic_switch 0");
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN);
    card().set("line_switch 0");
    EXPECT_EQ(mixer_get_port(), 0) << "nothing records";
    CaptureStderr();
    EXPECT_EQ(mixer_set_gain(10), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(mixer_get_gain(), -1);
    EXPECT_EQ(GetCapturedStderr(), "") << "the caller says it";
}

// No volume to read: unreadable (-1), not off (0).
TEST_F(AlsaMixerTest, CardWithoutPlaybackVolumeReadsUnreadableAndRefusesWrites)
{
    EXPECT_TRUE(has(open_card({"pcm_range none"}), "volume none, inputs \"Line\" \"Mic\""));
    EXPECT_EQ(mixer_get_volume(), -1);
    EXPECT_EQ(errno, ENODEV);
    CaptureStderr();
    EXPECT_EQ(mixer_set_volume(50), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(AlsaMixerTest, CardWithoutLineInputOffersTheMicrophoneAlone)
{
    EXPECT_TRUE(has(open_card({"line_range none"}), "inputs \"Mic\", chosen"));
    std::vector<std::string> inputs;
    EXPECT_EQ(mixer_get_input_ports(inputs), 1);
    EXPECT_EQ(inputs, std::vector<std::string>{"microphone"});
    EXPECT_EQ(mixer_set_port(PORT_LINE_IN), -1) << "an input the card lacks is refused, as with OSS";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    EXPECT_EQ(mixer_set_gain(50), 0) << "unlike OSS, a microphone without line takes a gain";
    EXPECT_EQ(card().get("mic"), "16 16");
    CaptureStderr();
    EXPECT_EQ(mixer_set_port(PORT_LINE_OUT), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(AlsaMixerTest, RefusedWritesFailWithTheCardsReason)
{
    EXPECT_TRUE(has(open_card({"fail write_pcm EIO", "fail write_line_switch EBUSY", "selector switches"}),
                    "\nnuv_audioctl: mixer start-up: can't set the volume to 30: Input/output error\n"));
    CaptureStderr();
    EXPECT_EQ(mixer_set_volume(60), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(mixer_set_port(PORT_LINE_IN), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(GetCapturedStderr(), "") << "the caller says it";
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    EXPECT_EQ(card().get("pcm"), "128 128") << "the start-up volume was refused too";
    EXPECT_EQ(mixer_get_volume(), 50) << "what the card holds, not what was refused";
}

// A refused source on each kind of selector; one card per process.
class AlsaRefusedSourceTest : public AlsaMixerTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(AlsaRefusedSourceTest, RefusedSourceKeepsThePreviousOne)
{
    open_card(GetParam().state);
    CaptureStderr();
    EXPECT_EQ(mixer_set_port(PORT_LINE_IN), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    EXPECT_EQ(card().get("source"), "mic");
    EXPECT_EQ(card().get("line_switch"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, AlsaRefusedSourceTest,
    testing::Values(SourceCase{"CaptureSource", {"fail write_source EBUSY"}, "", "", ""},
                    SourceCase{"InputSource", {"fail write_source EBUSY", "selector input_source"}, "", "", ""},
                    SourceCase{"Switches", {"fail write_line_switch EBUSY", "selector switches"}, "", "", ""}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

TEST_F(AlsaMixerTest, NeitherMixerOpensAndTheFailureNamesBoth)
{
    SimCard card({"open_errno EACCES"});
    card.no_oss_mixer().apply_to_this_process();
    card.apply_to_this_process();
    CaptureStderr();
    EXPECT_EQ(mixer_open(), -1);
    EXPECT_EQ(GetCapturedStderr(), "");
    // A permission failure of either is what to mend: no module to load.
    EXPECT_EQ(std::string(mixer_open_failure()),
              "/dev/mixer: No such file or directory; ALSA card \"default\": Permission denied (the daemon's user "
              "may not use the mixer: make it a member of the audio group)");
    card.set("open_errno ENODEV");
    EXPECT_EQ(mixer_open(), -1);
    EXPECT_EQ(std::string(mixer_open_failure()),
              "/dev/mixer: No such file or directory; ALSA card \"default\": No such device (load the kernel's OSS "
              "mixer emulation, snd-mixer-oss, or name a card that exists with --alsa-card; /proc/asound/cards "
              "lists them)");
    card.set("open_errno EACCES");
    setenv("NUV_AUDIOCTL_ALSA", "hw:77", 1);
    EXPECT_EQ(mixer_open(), -1);
    EXPECT_TRUE(has(mixer_open_failure(), "ALSA card \"hw:77\": ")) << mixer_open_failure();
    setenv("NUV_AUDIOCTL_ALSA", "none", 1);
    card.set("open_errno none");
    EXPECT_EQ(mixer_open(), -1);
    EXPECT_FALSE(has(mixer_open_failure(), "ALSA")) << "no ALSA card is tried: " << mixer_open_failure();
    unsetenv("NUV_AUDIOCTL_ALSA");
    errno = 0;
    EXPECT_EQ(mixer_get_volume(), -1) << "an operation opens nothing";
    EXPECT_EQ(errno, ENODEV);
    CaptureStderr();
    EXPECT_EQ(mixer_open(), 0) << "the next open opens it";
    GetCapturedStderr();
    EXPECT_EQ(mixer_get_volume(), 30);
}

TEST_F(AlsaMixerTest, TheCardNamedInTheEnvironmentIsUsed)
{
    EXPECT_TRUE(has(open_card({}, "nuvsim"), "ALSA card \"nuvsim\" (Simulated card)"));
}

// A card the command line names is the whole choice: /dev/mixer, which
// would open here, is not tried, and the variable's card is not used.
TEST_F(AlsaMixerTest, TheCardNamedOnTheCommandLineIsUsedInPlaceOfDevMixerAndTheVariable)
{
    SimMixer oss;
    oss.apply_to_this_process();
    SimCard card;
    card.apply_to_this_process();
    setenv("NUV_AUDIOCTL_ALSA", "hw:77", 1);
    MixerOptions options;
    options.alsa_card = "nuvsim";
    CaptureStderr();
    EXPECT_EQ(mixer_open(options), 0) << mixer_open_failure();
    EXPECT_TRUE(has(GetCapturedStderr(), "nuv_audioctl: mixer: ALSA card \"nuvsim\" (Simulated card)"));
    EXPECT_EQ(mixer_identity().rfind("ALSA card ", 0), 0u) << "no OSS mixer: " << mixer_identity();
    EXPECT_EQ(oss.log_lines(), std::vector<std::string>{}) << "/dev/mixer was opened";
    EXPECT_EQ(card.get("pcm"), "77 77") << "the start-up volume of 30 on the named card";
}

// Told to keep the levels, the layer writes nothing to the card at open.
TEST_F(AlsaMixerTest, KeepLevelsWritesNothingToTheCard)
{
    SimCard card({"pcm 200 200", "mic 20 20", "line 9 9", "source line"});
    card.no_oss_mixer().apply_to_this_process();
    card.apply_to_this_process();
    MixerOptions options;
    options.keep_levels = true;
    CaptureStderr();
    EXPECT_EQ(mixer_open(options), 0) << mixer_open_failure();
    GetCapturedStderr();
    EXPECT_EQ(card.get("pcm"), "200 200");
    EXPECT_EQ(card.get("mic"), "20 20");
    EXPECT_EQ(card.get("source"), "line");
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN);
    EXPECT_EQ(mixer_get_gain(), 29);  // 9 of 0..31
    EXPECT_EQ(mixer_get_volume(), 78);  // 200 of 0..255
}

TEST_F(AlsaMixerTest, ChangesWakeTheEventDescriptorsAndAreTakenIn)
{
    open_card();
    EXPECT_EQ(mixer_handle_events(), 0) << "the start-up settings' own events change nothing";
    const std::vector<int> fds = mixer_event_fds();
    ASSERT_FALSE(fds.empty());
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back({fd, POLLIN, 0});
    EXPECT_EQ(poll(polled.data(), polled.size(), 0), 0);
    card().set("pcm 255 255");
    EXPECT_GT(poll(polled.data(), polled.size(), 2000), 0);
    EXPECT_EQ(mixer_handle_events(), 1);
    EXPECT_EQ(mixer_get_volume(), 100);
}

// A reset closes the card, its event descriptors with it, and forgets it:
// the next open opens it again, and the daemon's choice of input is gone.
TEST_F(AlsaMixerTest, ResetClosesTheCardAndTheNextOpenStartsAfresh)
{
    open_card();
    ASSERT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    const int events = static_cast<int>(mixer_event_fds().size());
    ASSERT_GT(events, 0);
    const int while_open = open_descriptor_count();
    mixer_reset();
    EXPECT_LE(open_descriptor_count(), while_open - events) << "the card and its event descriptors are closed";
    EXPECT_EQ(mixer_event_fds(), std::vector<int>{});
    EXPECT_EQ(mixer_get_port(), 0);
    EXPECT_EQ(mixer_identity(), "");

    CaptureStderr();
    ASSERT_EQ(mixer_open(), 0) << mixer_open_failure();
    EXPECT_TRUE(has(GetCapturedStderr(), "mixer: ALSA card \"default\"")) << "said again";
    EXPECT_EQ(card().get("source"), "mic") << "the start-up settings written again";
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    EXPECT_FALSE(mixer_event_fds().empty());
}

// A read takes in the change another program made first, and counts it:
// the count is how the daemon learns that a read used up an event whose
// change it has yet to announce.
TEST_F(AlsaMixerTest, AReadThatTakesInAChangeCountsIt)
{
    open_card();
    mixer_handle_events();  // the start-up settings' own events
    const unsigned before = mixer_changes_taken();
    card().set("pcm 255 255");
    EXPECT_EQ(mixer_get_volume(), 100);
    EXPECT_EQ(mixer_changes_taken(), before + 1);
    EXPECT_EQ(mixer_get_volume(), 100);
    EXPECT_EQ(mixer_changes_taken(), before + 1) << "a read with no change takes nothing in";
}

// Cards whose inputs have no capture volume of their own: one "Capture"
// volume serves whichever input records.
struct SharedGainCase {
    const char *name;
    std::vector<std::string> state;
    const char *startup;  // in the start-up line
};

class AlsaSharedGainTest : public AlsaMixerTest, public testing::WithParamInterface<SharedGainCase> {};

TEST_P(AlsaSharedGainTest, TheCaptureVolumeIsTheGainOfEveryInput)
{
    const SharedGainCase &c = GetParam();
    const std::string startup = open_card(c.state);
    EXPECT_TRUE(has(startup, c.startup)) << startup;
    std::vector<std::string> inputs;
    EXPECT_EQ(mixer_get_input_ports(inputs), 2);
    ASSERT_EQ(mixer_set_gain(50), 0);
    EXPECT_EQ(card().get("capture"), "32 32");  // 50 of 0..63
    EXPECT_EQ(mixer_get_gain(), 50);
    ASSERT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    EXPECT_EQ(card().get("source"), "line");
    EXPECT_EQ(mixer_get_gain(), 50) << "the same volume";
    ASSERT_EQ(mixer_set_gain(0), 0);
    EXPECT_EQ(card().get("capture"), "0 0");
}

INSTANTIATE_TEST_SUITE_P(
    Cards, AlsaSharedGainTest,
    testing::Values(SharedGainCase{"InputSource",
                                   {"input_volumes 0", "capture_range 0 63", "selector input_source"},
                                   "inputs \"Line\" \"Mic\", gain \"Capture\", chosen with \"Input Source\""},
                    SharedGainCase{"CaptureSource",
                                   {"input_volumes 0", "capture_range 0 63"},
                                   "inputs \"Line\" \"Mic\", gain \"Capture\", chosen with capture switches, one on at a time"}),
    [](const testing::TestParamInfo<SharedGainCase> &info) { return std::string(info.param.name); });

TEST_F(AlsaMixerTest, InputWithoutAnyGainReadsZeroAndRefusesOne)
{
    open_card({"input_volumes 0"});
    EXPECT_EQ(mixer_get_gain(), 0);
    EXPECT_EQ(mixer_set_gain(50), -1);
    EXPECT_EQ(errno, ENODEV);
}

// Cards whose source selector does not reach an input: the input records
// nothing, so it is no port, selecting it fails, and no gain is taken for
// it. The card is left recording what it recorded.
struct UnreachableInputCase {
    const char *name;
    std::vector<std::string> state;
    const char *startup;                 // in the start-up line
    std::vector<std::string> ports;      // what the card offers
    const char *source_before;           // the card's "source" throughout
};

class AlsaUnreachableInputTest : public AlsaMixerTest, public testing::WithParamInterface<UnreachableInputCase> {};

TEST_P(AlsaUnreachableInputTest, AnInputTheSelectorCannotReachIsNeitherSelectedNorGivenAGain)
{
    const UnreachableInputCase &c = GetParam();
    const std::string startup = open_card(c.state);
    EXPECT_TRUE(has(startup, c.startup)) << startup;
    std::vector<std::string> ports;
    EXPECT_EQ(mixer_get_input_ports(ports), static_cast<int>(c.ports.size()));
    EXPECT_EQ(ports, c.ports);
    const std::string mic_before = card().get("mic"), line_before = card().get("line");
    for (int port : {PORT_MICROPHONE, PORT_LINE_IN}) {
        const bool offered = std::find(ports.begin(), ports.end(), port == PORT_MICROPHONE ? "microphone" : "line")
                             != ports.end();
        if (offered)
            continue;
        errno = 0;
        EXPECT_EQ(mixer_set_port(port), -1) << port;
        EXPECT_EQ(errno, ENODEV) << port;
        EXPECT_NE(mixer_get_port(), port);
    }
    EXPECT_EQ(card().get("source"), c.source_before);
    if (mixer_get_port() == 0) {
        EXPECT_EQ(mixer_set_gain(55), -1);
        EXPECT_EQ(mixer_get_gain(), -1);
    }
    EXPECT_EQ(card().get("mic"), mic_before);
    EXPECT_EQ(card().get("line"), line_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, AlsaUnreachableInputTest,
    testing::Values(
        // A driver's "Capture Source" that lists only the CD: alsa-lib makes
        // it one exclusive switch, on an element of its own.
        UnreachableInputCase{"CaptureSourceOfCdOnly", {"source_items CD", "source CD"},
                             "inputs none, chosen with capture switches, one on at a time", {}, "CD"},
        UnreachableInputCase{"InputSourceOfCdOnly", {"selector input_source", "source_items CD", "source CD"},
                             "inputs none, chosen with \"Input Source\"", {}, "CD"},
        // The microphone's volume is there, but the selector lists only the line.
        UnreachableInputCase{"CaptureSourceWithoutMic", {"source_items Line, CD", "source line"},
                             "inputs \"Line\", chosen with capture switches, one on at a time", {"line"}, "line"}),
    [](const testing::TestParamInfo<UnreachableInputCase> &info) { return std::string(info.param.name); });

// A card unplugged and plugged in again, on each kind of selector: the
// daemon's choice of input survives, and so does its gain's way to the card.
class AlsaReplugTest : public AlsaMixerTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(AlsaReplugTest, TheChosenInputSurvivesAnUnplugAndReplug)
{
    open_card(GetParam().state);
    ASSERT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    card().set("open_errno ENODEV");
    card().set("fail events ENODEV");
    CaptureStderr();
    EXPECT_EQ(mixer_handle_events(), -1);
    EXPECT_TRUE(mixer_lost());
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN) << "while lost";
    EXPECT_EQ(mixer_set_gain(40), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(mixer_reopen(), -1) << "still unplugged";
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: mixer stopped reporting changes: No such device\n");

    card().set("open_errno none");
    card().set("unfail events");
    CaptureStderr();
    EXPECT_EQ(mixer_reopen(), 1);
    EXPECT_TRUE(has(GetCapturedStderr(), "nuv_audioctl: mixer: ALSA card \"default\"")) << "said again";
    EXPECT_FALSE(mixer_lost());
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN);
    ASSERT_EQ(mixer_set_gain(40), 0);
    EXPECT_EQ(card().get("line"), "12 12");  // 40 of 0..31
    EXPECT_EQ(mixer_get_gain(), 40);
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, AlsaReplugTest,
    testing::Values(SourceCase{"CaptureSource", {}, "", "", ""},
                    SourceCase{"InputSource", {"selector input_source"}, "", "", ""},
                    SourceCase{"Switches", {"selector switches"}, "", "", ""},
                    SourceCase{"None", {"selector none"}, "", "", ""}),
    [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

// A card's element names come from the card: the start-up line prints
// what would steer a terminal escaped, a CSI hidden in an overlong or a
// surrogate UTF-8 sequence too.
TEST_F(AlsaMixerTest, ControlBytesInTheCardsNamesArePrintedEscaped)
{
    const std::string startup = open_card({"mic_name Mic\x1b[2J\x07\xe0\x80\x9b\xf0\x80\x80\x9b\xed\xa0\x9b"});
    EXPECT_TRUE(has(startup, "inputs \"Line\" \"Mic\\x1b[2J\\x07\\xe0\\x80\\x9b\\xf0\\x80\\x80\\x9b\\xed\\xa0\\x9b\", "
                             "chosen"))
        << startup;
    EXPECT_EQ(startup.find_first_of("\x1b\x07\x80\x9b"), std::string::npos) << startup;
}
