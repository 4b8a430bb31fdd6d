// The publisher: the first full publication, the changed-only rule of the
// timer runs and of audio_state, and the fixed elements.
#include <chrono>

#include <ostream>

#include "bindings_fixture.h"

namespace {

using Writes = std::vector<std::string>;

// The quiet run: monitor(gain), then the twelve fixed elements.
Writes quiet_run()
{
    Writes writes = {"monitor(gain)=0"};
    writes.insert(writes.end(), fixed_invalid_writes.begin(), fixed_invalid_writes.end());
    return writes;
}

// A run that also wrote these port or gain elements, in front.
Writes run_with(const Writes &changed)
{
    Writes writes = changed;
    const Writes quiet = quiet_run();
    writes.insert(writes.end(), quiet.begin(), quiet.end());
    return writes;
}

TEST_F(BindingsTest, FirstPublicationWritesAllSeventeenElements)
{
    attach();
    const std::pair<const char *, const char *> expected[] = {
        {"record(port)", "microphone"}, {"play(port)", "headphone"},
        {"record(gain)", "0"},          {"play(gain)", "30"},
        {"monitor(gain)", "0"},
    };
    for (const auto &[name, value] : expected) {
        ASSERT_EQ(eval(std::string("set ") + name), TCL_OK) << result();
        EXPECT_EQ(result(), value) << name;
    }
    for (const std::string &write : fixed_invalid_writes) {
        const std::string name = write.substr(0, write.find('='));
        ASSERT_EQ(eval("set " + name), TCL_OK) << result();
        EXPECT_EQ(result(), "invalid") << name;
    }
    ASSERT_EQ(eval("list [array size record] [array size play] [array size monitor]"), TCL_OK);
    EXPECT_EQ(result(), "8 8 1");
    // No trace existed yet: the mixer saw the start-up settings and nothing else.
    EXPECT_EQ(write_requests(), (Writes{"WRITE_RECSRC 0x80", "WRITE_MIC 0x0", "WRITE_PCM 0x1e1e"}));
}

// The first publication on a mixer of some other shape.
struct FirstPublication {
    const char *name;
    std::vector<std::string> state;
    const char *record_port, *play_port, *record_gain, *play_gain;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const FirstPublication &row, std::ostream *out)
{
    *out << row.name;
}

class FirstPublicationTest : public BindingsTest,
                             public testing::WithParamInterface<FirstPublication> {};

TEST_P(FirstPublicationTest, ShowsTheMixer)
{
    const FirstPublication &row = GetParam();
    attach(row.state);
    EXPECT_EQ(element("record", "port"), row.record_port);
    EXPECT_EQ(element("play", "port"), row.play_port);
    EXPECT_EQ(element("record", "gain"), row.record_gain);
    EXPECT_EQ(element("play", "gain"), row.play_gain);
    EXPECT_EQ(element("monitor", "gain"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Mixers, FirstPublicationTest,
    testing::Values(
        FirstPublication{"levels_set_elsewhere_are_overwritten", {"mic 0x4646", "pcm 0x0505"},
                         "microphone", "headphone", "0", "30"},
        // The microphone can't record: the device's own source shows.
        FirstPublication{"microphone_not_recordable", {"recmask 0x40", "recsrc 0x40"}, "line",
                         "headphone", "0", "30"},
        // No source at all: no input code, no readable gain.
        FirstPublication{"no_recording_source", {"recmask 0x00", "recsrc 0x00"}, "invalid",
                         "headphone", "-1", "30"},
        FirstPublication{"no_pcm_channel", {"devmask 0xc0"}, "microphone", "headphone", "0", "0"},
        FirstPublication{"no_device", {"open_errno ENOENT"}, "invalid", "invalid", "-1", "-1"}),
    RowName());

TEST_F(BindingsTest, QuietTickWritesOnlyTheFixedElements)
{
    attach();
    record_writes();
    sim().clear_log();
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
    EXPECT_EQ(write_requests(), Writes{});
}

TEST_F(BindingsTest, TickPublishesAVolumeChangedByAnotherProgram)
{
    attach();
    record_writes();
    change_from_outside("pcm", "0x2828");
    sim().clear_log();
    next_tick();
    EXPECT_EQ(recorded_writes(), run_with({"play(gain)=40"}));
    EXPECT_EQ(element("play", "gain"), "40");
    // The write went through gain_trace, which applied it again.
    EXPECT_EQ(write_requests(), Writes{"WRITE_PCM 0x2828"});
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
}

TEST_F(BindingsTest, UnreadableGainIsPublishedOnce)
{
    attach();
    record_writes();
    sim().set("fail", "READ_MIC EIO");
    testing::internal::CaptureStderr();
    next_tick();
    EXPECT_EQ(recorded_writes(), run_with({"record(gain)=-1"}));
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(element("record", "gain"), "-1");
}

TEST_F(BindingsTest, MissingSourceIsWrittenOnlyWhenItChanges)
{
    attach({"recmask 0x00", "recsrc 0x00", "line 0x0a0a"});
    record_writes();
    testing::internal::CaptureStderr();  // the gain's trace reports the missing source
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
    change_from_outside("recsrc", "0x40");
    next_tick();
    EXPECT_EQ(recorded_writes(), run_with({"record(port)=line", "record(gain)=10"}));
    change_from_outside("recsrc", "0x00");
    next_tick();
    EXPECT_EQ(recorded_writes(), run_with({"record(port)=invalid", "record(gain)=-1"}));
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
    testing::internal::GetCapturedStderr();
}

TEST_F(BindingsTest, TickPublishesASourceChosenByAnotherProgram)
{
    attach({"line 0x1414"});
    record_writes();
    change_from_outside("recsrc", "0x40");
    sim().clear_log();
    next_tick();
    EXPECT_EQ(recorded_writes(), run_with({"record(port)=line", "record(gain)=20"}));
    // Selected already, so only the gain went to the device again.
    EXPECT_EQ(write_requests(), Writes{"WRITE_LINE 0x1414"});
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
}

// A port written by a script, and whether the next run writes it again.
struct PortRepublish {
    const char *name;
    const char *script;
    Writes next_run_writes;  // in front of the quiet run
    const char *array;
    const char *value_after;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const PortRepublish &row, std::ostream *out)
{
    *out << row.name;
}

class PortRepublishTest : public BindingsTest, public testing::WithParamInterface<PortRepublish> {};

TEST_P(PortRepublishTest, FollowsTheMixerLayersPortCode)
{
    const PortRepublish &row = GetParam();
    attach({"line 0x0"});
    ASSERT_EQ(eval(row.script), TCL_OK) << result();
    record_writes();
    next_tick();
    EXPECT_EQ(recorded_writes(), run_with(row.next_run_writes));
    EXPECT_EQ(element(row.array, "port"), row.value_after);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortRepublishTest,
    testing::Values(
        // The input code changed to line-in: the name is written once more.
        PortRepublish{"record_line", "set record(port) line", {"record(port)=line"}, "record",
                      "line"},
        // The output code stays headphone: nothing is written, "line" stays.
        PortRepublish{"play_line", "set play(port) line", {}, "play", "line"},
        // A text that names no port changes no code and is left as written.
        PortRepublish{"record_capitals", "set record(port) LINE", {}, "record", "LINE"}),
    RowName());

TEST_F(BindingsTest, AudioStateWritesWhatChangedAndTheFixedElements)
{
    attach();
    record_writes();
    ASSERT_EQ(eval("audio_state"), TCL_OK);
    EXPECT_EQ(result(), "");
    EXPECT_EQ(recorded_writes(), quiet_run());

    change_from_outside("mic", "0x1919");
    change_from_outside("pcm", "0x0a0a");
    ASSERT_EQ(eval("audio_state ignored words"), TCL_OK);
    EXPECT_EQ(result(), "");
    EXPECT_EQ(recorded_writes(), run_with({"record(gain)=25", "play(gain)=10"}));
}

TEST_F(BindingsTest, TimerRunsAboutEverySecond)
{
    using Clock = std::chrono::steady_clock;
    attach();
    const auto start = Clock::now();
    next_tick();
    const auto first = Clock::now();
    next_tick();
    const auto second = Clock::now();
    // Generous margins: the loop promises a second, not a deadline.
    EXPECT_GE(first - start, std::chrono::milliseconds(900));
    EXPECT_GE(second - first, std::chrono::milliseconds(900));
    EXPECT_LT(second - start, std::chrono::seconds(5));
}

}  // namespace
