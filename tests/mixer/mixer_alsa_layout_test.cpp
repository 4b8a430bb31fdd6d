// The mixer layer's choice of elements on the layouts of real cards, built on
// the simulated card: an HDA codec with its loopbacks and boosts, a USB
// headset, an AC'97 codec, and their variants. Each case checks the start-up
// line, and that every level and source the layer writes lands on the control
// it should, while the controls it must leave alone (loopbacks, boosts) keep
// their values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mixer.h"
#include "sim_card.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// What one input of a layout must do; "" selected: the card lacks the input.
struct LayoutInput {
    const char *selected;  // "key value" of the card once the input is selected
    const char *gain;      // "key value" once it then gets its gain (microphone 100, line 60)
};

// A card's layout and what the layer must make of it.
struct LayoutCase {
    const char *name;
    std::vector<std::string> state;      // state lines over the default card
    const char *startup;                 // the start-up line after the card's name
    const char *volume;                  // "key value" after a volume of 100; "": the card has none
    LayoutInput mic;                     // the microphone
    LayoutInput line;                    // the line input
    std::vector<std::string> untouched;  // "key value" of controls nothing may change
};

// Names a case in gtest's messages by its name alone.
void PrintTo(const LayoutCase &c, std::ostream *out)
{
    *out << c.name;
}

class AlsaLayoutTest : public testing::TestWithParam<LayoutCase> {
protected:
    AlsaLayoutTest() : card_(GetParam().state) {}
    // The cases share one process: the layer starts over after each.
    void TearDown() override { mixer_reset(); }

    // Opens the layer on the card, with no OSS mixer; gives the first line it
    // printed (a card recording from neither input says more: the start-up
    // gain finds no input to set).
    std::string open()
    {
        card_.no_oss_mixer().apply_to_this_process();
        card_.apply_to_this_process();
        CaptureStderr();
        const int opened = mixer_open();
        const std::string said = GetCapturedStderr();
        EXPECT_EQ(opened, 0) << mixer_open_failure();
        return said.substr(0, said.find('\n') + 1);
    }

    // Checks "key value" against the card's state.
    void expect_state(const std::string &key_value, const char *after)
    {
        const std::string key = key_value.substr(0, key_value.find(' '));
        EXPECT_EQ(card_.get(key), key_value.substr(key.size() + 1)) << key << ", after " << after;
    }

    // Selects an input, checks the card's selector, gives it a gain and checks where it landed.
    void check_input(int port, const LayoutInput &input, int level)
    {
        const char *what = port == PORT_MICROPHONE ? "selecting the microphone" : "selecting the line input";
        ASSERT_EQ(mixer_set_port(port), 0) << what;
        expect_state(input.selected, what);
        EXPECT_EQ(mixer_get_port(), port) << what;
        ASSERT_EQ(mixer_set_gain(level), 0) << what;
        expect_state(input.gain, "its gain");
        EXPECT_EQ(mixer_get_gain(), level) << what;
    }

    SimCard card_;
};

}  // namespace

TEST_P(AlsaLayoutTest, TheLayerUsesTheElementsThatDoWhatItsOperationsSay)
{
    const LayoutCase &c = GetParam();
    EXPECT_EQ(open(), std::string("nuv_audioctl: mixer: ALSA card \"default\" (Simulated card): ") + c.startup + "\n");
    if (*c.volume) {
        ASSERT_EQ(mixer_set_volume(100), 0);
        expect_state(c.volume, "a volume of 100");
        EXPECT_EQ(mixer_get_volume(), 100);
    } else {
        CaptureStderr();
        EXPECT_EQ(mixer_set_volume(100), -1);
        GetCapturedStderr();
    }
    std::vector<std::string> ports, expected;
    if (*c.line.selected)
        expected.push_back("line");
    if (*c.mic.selected)
        expected.push_back("microphone");
    EXPECT_EQ(mixer_get_input_ports(ports), static_cast<int>(expected.size()));
    EXPECT_EQ(ports, expected);
    if (*c.mic.selected)
        check_input(PORT_MICROPHONE, c.mic, 100);
    if (*c.line.selected)
        check_input(PORT_LINE_IN, c.line, 60);
    for (const std::string &untouched : c.untouched)
        expect_state(untouched, "all of it");
}

// Common states: an HDA codec's capture side (one "Capture" volume and
// switch, an "Input Source" enumeration), and its loopbacks and boosts.
#define HDA_CAPTURE "input_volumes 0", "capture_range 0 63", "extra Capture Switch", "selector input_source"

INSTANTIATE_TEST_SUITE_P(
    Layouts, AlsaLayoutTest,
    testing::Values(
        // Most laptops and desktops: no PCM, the microphone's own elements are
        // a playback loopback and a boost (a common volume 0..3).
        LayoutCase{"HdaCodec",
                   {"pcm_name Master", "extra Master Playback Switch", HDA_CAPTURE,
                    "source_items Mic, Front Mic, Line", "extra Mic Playback Volume 0 31", "mic_playback_volume 20",
                    "extra Mic Playback Switch", "extra Front Mic Playback Volume 0 31", "extra Mic Boost Volume 0 3",
                    "mic_boost_volume 1", "extra Front Mic Boost Volume 0 3", "front_mic_boost_volume 2"},
                   "volume \"Master\", inputs \"Line\" \"Mic\", gain \"Capture\", chosen with \"Input Source\"",
                   "pcm 255 255",
                   {"source mic", "capture 63 63"},
                   {"source line", "capture 38 38"},
                   {"mic_boost_volume 1 1", "front_mic_boost_volume 2 2", "mic_playback_volume 20 20",
                    "front_mic_playback_volume 0 0"}},
        // The brief form of it: a boost beside the Capture volume.
        LayoutCase{"MicBoostBesideCapture",
                   {HDA_CAPTURE, "extra Mic Boost Volume 0 3", "mic_boost_volume 2"},
                   "volume \"PCM\", inputs \"Line\" \"Mic\", gain \"Capture\", chosen with \"Input Source\"",
                   "pcm 255 255",
                   {"source mic", "capture 63 63"},
                   {"source line", "capture 38 38"},
                   {"mic_boost_volume 2 2"}},
        // A codec that lists the front jack first: the item named "Mic" is the microphone.
        LayoutCase{"HdaFrontMicListedFirst",
                   {HDA_CAPTURE, "source_items Front Mic, Mic, Line", "extra Front Mic Boost Volume 0 3"},
                   "volume \"PCM\", inputs \"Line\" \"Mic\", gain \"Capture\", chosen with \"Input Source\"",
                   "pcm 255 255",
                   {"source mic", "capture 63 63"},
                   {"source line", "capture 38 38"},
                   {"front_mic_boost_volume 0 0"}},
        // A USB headset: the microphone's capture volume and switch, a
        // sidetone (the microphone's playback volume), no line input.
        LayoutCase{"UsbHeadset",
                   {"pcm_range 0 37", "extra PCM Playback Switch", "mic_range 0 35", "line_range none",
                    "selector switches", "mic_switch 0", "extra Mic Playback Volume 0 31", "mic_playback_volume 12",
                    "extra Mic Playback Switch"},
                   "volume \"PCM\", inputs \"Mic\", chosen with their capture switches",
                   "pcm 37 37",
                   {"mic_switch 1", "mic 35 35"},
                   {"", ""},
                   {"mic_playback_volume 12 12"}},
        // A headset whose playback volume is called "Speaker".
        LayoutCase{"UsbHeadsetWithSpeaker",
                   {"pcm_range none", "extra Speaker Playback Volume 0 37", "extra Speaker Playback Switch",
                    "line_range none", "selector switches", "extra Mic Playback Volume 0 31",
                    "mic_playback_volume 12"},
                   "volume \"Speaker\", inputs \"Mic\", chosen with their capture switches",
                   "speaker_playback_volume 37 37",
                   {"mic_switch 1", "mic 31 31"},
                   {"", ""},
                   {"mic_playback_volume 12 12"}},
        // An AC'97 codec: Master and PCM, loopbacks of both inputs, a
        // "Capture Source" of eight items, one Capture volume.
        LayoutCase{"Ac97",
                   {"extra Master Playback Volume 0 31", "master_playback_volume 25", "pcm_range 0 31",
                    "input_volumes 0", "capture_range 0 15", "extra Capture Switch",
                    "source_items Mic, CD, Video, Aux, Line, Mix, Mix Mono, Phone", "extra Mic Playback Volume 0 31",
                    "mic_playback_volume 8", "extra Line Playback Volume 0 31", "line_playback_volume 8",
                    "extra Mic Boost (+20dB) Playback Switch", "mic_boost_20db_playback_switch 1"},
                   "volume \"PCM\", inputs \"Line\" \"Mic\", gain \"Capture\", chosen with capture switches, one on at a time",
                   "pcm 31 31",
                   {"source mic", "capture 15 15"},
                   {"source line", "capture 9 9"},
                   {"master_playback_volume 25 25", "mic_playback_volume 8 8", "line_playback_volume 8 8",
                    "mic_boost_20db_playback_switch 1 1"}},
        // No PCM: Master, before a headphone volume.
        LayoutCase{"MasterWithoutPcm",
                   {"pcm_range none", "extra Headphone Playback Volume 0 31", "extra Master Playback Volume 0 64"},
                   "volume \"Master\", inputs \"Line\" \"Mic\", chosen with capture switches, one on at a time",
                   "master_playback_volume 64 64",
                   {"source mic", "mic 31 31"},
                   {"source line", "line 19 19"},
                   {"headphone_playback_volume 0 0"}},
        // Two capture elements hold the word: the one named exactly "Mic".
        LayoutCase{"MicAndFrontMic",
                   {"extra Front Mic Capture Volume 0 31", "front_mic_capture_volume 7",
                    "extra Front Mic Capture Switch"},
                   "volume \"PCM\", inputs \"Line\" \"Mic\", chosen with capture switches, one on at a time",
                   "pcm 255 255",
                   {"source mic", "mic 31 31"},
                   {"source line", "line 19 19"},
                   {"front_mic_capture_volume 7 7"}},
        // None named exactly "Mic": the first that holds the word.
        LayoutCase{"FrontAndRearMic",
                   {"mic_name Front Mic", "line_range none", "selector switches",
                    "extra Rear Mic Capture Volume 0 31", "rear_mic_capture_volume 9", "extra Rear Mic Capture Switch"},
                   "volume \"PCM\", inputs \"Front Mic\", chosen with their capture switches",
                   "pcm 255 255",
                   {"mic_switch 1", "mic 31 31"},
                   {"", ""},
                   {"rear_mic_capture_volume 9 9"}},
        // A microphone that only plays back, with its boost: no microphone to record from.
        LayoutCase{"MicLoopbackOnly",
                   {"mic_range none", "source_items Line, CD", "source CD", "extra Mic Playback Volume 0 31",
                    "mic_playback_volume 4",
                    "extra Mic Boost Volume 0 3", "mic_boost_volume 3"},
                   "volume \"PCM\", inputs \"Line\", chosen with capture switches, one on at a time",
                   "pcm 255 255",
                   {"", ""},
                   {"source line", "line 19 19"},
                   {"mic_playback_volume 4 4", "mic_boost_volume 3 3"}}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });
