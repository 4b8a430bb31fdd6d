// The publisher: the first publication, which fills the arrays quietly;
// the runs that compare the mixer with what was last announced and announce
// what differs, without ever writing the mixer; audio_state; the fixed
// elements.
#include <chrono>

#include <ostream>

#include "bindings_fixture.h"

namespace {

using Writes = std::vector<std::string>;

// What the mixer holds of its levels and source.
std::string held(const SimMixer &sim)
{
    std::string all;
    for (const char *key : {"recsrc", "pcm", "mic", "line"})
        all += std::string(key) + "=" + sim.get(key) + " ";
    return all;
}

// The quiet run: monitor(gain), then the twelve fixed elements.
Writes quiet_run()
{
    Writes writes = {"monitor(gain)=0"};
    writes.insert(writes.end(), fixed_invalid_writes.begin(), fixed_invalid_writes.end());
    return writes;
}

// Checks that each "array(element)=value" is what the element shows.
void expect_shown(BindingsTest &test, const Writes &shown)
{
    for (const std::string &one : shown) {
        const std::size_t open = one.find('('), close = one.find(')');
        EXPECT_EQ(test.shown(one.substr(0, open), one.substr(open + 1, close - open - 1)),
                  one.substr(close + 2))
            << one;
    }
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
    EXPECT_EQ(announcements(), Writes{}) << "nothing to announce to before the control channel";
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
        FirstPublication{"no_pcm_channel", {"devmask 0xc0"}, "microphone", "headphone", "0", "-1"},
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
    EXPECT_EQ(announcements(), Writes{});
}

// Another program's change, seen by a run: shown in the element and
// announced once, and the mixer is never written by the daemon, so another
// program's balance (left 20, right 60) stays as that program left it. The
// publisher writes no port or gain element: reads show what was announced.
struct ObservedChange {
    const char *name;
    std::vector<std::string> state;                            // the mixer from the start
    std::vector<std::pair<std::string, std::string>> changes;  // made by "another program"
    Writes shown;                                              // what the elements show after
    Writes announced;
};

void PrintTo(const ObservedChange &row, std::ostream *out)
{
    *out << row.name;
}

class ObservedChangeTest : public BindingsTest, public testing::WithParamInterface<ObservedChange> {};

TEST_P(ObservedChangeTest, IsAnnouncedOnceAndNeverWrittenBack)
{
    const ObservedChange &row = GetParam();
    attach(row.state);
    record_writes();
    for (const auto &[key, value] : row.changes)
        change_from_outside(key, value);
    const std::string before = held(sim());
    sim().clear_log();
    testing::internal::CaptureStderr();  // a missing source's gain read is reported
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
    expect_shown(*this, row.shown);
    EXPECT_EQ(announcements(), row.announced);
    next_tick();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorded_writes(), quiet_run()) << "a state that stays is announced once";
    EXPECT_EQ(announcements(), Writes{});
    EXPECT_EQ(write_requests(), Writes{}) << "watching never writes the mixer";
    EXPECT_EQ(held(sim()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ObservedChangeTest,
    testing::Values(
        ObservedChange{"volume", {}, {{"pcm", "0x2828"}}, {"play(gain)=40"}, {"play(gain) 40"}},
        // The right channel is the one read; the left stays the other program's.
        ObservedChange{"balance", {}, {{"pcm", "0x3c14"}}, {"play(gain)=60"}, {"play(gain) 60"}},
        // A source chosen elsewhere comes with the level that input has,
        // also when the number equals the one announced for the other input.
        ObservedChange{"source", {"line 0x1414"}, {{"recsrc", "0x40"}},
                       {"record(port)=line", "record(gain)=20"},
                       {"record(port) line", "record(gain) 20"}},
        ObservedChange{"source_same_level", {"line 0x0"}, {{"recsrc", "0x40"}},
                       {"record(port)=line", "record(gain)=0"},
                       {"record(port) line", "record(gain) 0"}},
        ObservedChange{"source_and_volume", {"line 0x1414"}, {{"recsrc", "0x40"}, {"pcm", "0x0505"}},
                       {"record(port)=line", "record(gain)=20", "play(gain)=5"},
                       {"record(port) line", "record(gain) 20", "play(gain) 5"}},
        ObservedChange{"source_lost", {}, {{"recsrc", "0x0"}},
                       {"record(port)=invalid", "record(gain)=-1"},
                       {"record(port) invalid", "record(gain) -1"}}),
    RowName());

// A read that fails for a while is announced as -1 and never written: the
// level the device keeps is announced again once it reads.
TEST_F(BindingsTest, FailingReadIsAnnouncedAndNeverMutesTheDevice)
{
    attach();
    ASSERT_EQ(eval("set play(gain) 70"), TCL_OK) << result();
    announcements();
    sim().clear_log();
    sim().set("fail", "READ_PCM EIO");
    testing::internal::CaptureStderr();
    next_tick();
    EXPECT_EQ(announcements(), Writes{"play(gain) -1"});
    next_tick();
    EXPECT_EQ(announcements(), Writes{});
    sim().set("unfail", "READ_PCM");
    next_tick();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(announcements(), Writes{"play(gain) 70"});
    EXPECT_EQ(write_requests(), Writes{});
    EXPECT_EQ(element("play", "gain"), "70");
}

// A state that stays without a readable source: shown and announced
// once, then left alone.
TEST_F(BindingsTest, MissingSourceIsAnnouncedOnlyWhenItChanges)
{
    attach({"recmask 0x00", "recsrc 0x00", "line 0x0a0a"});
    record_writes();
    sim().clear_log();
    testing::internal::CaptureStderr();  // the gain's read reports the missing source
    next_tick();
    EXPECT_EQ(recorded_writes(), quiet_run());
    EXPECT_EQ(announcements(), Writes{});
    change_from_outside("recsrc", "0x40");
    next_tick();
    expect_shown(*this, {"record(port)=line", "record(gain)=10"});
    EXPECT_EQ(announcements(), (Writes{"record(port) line", "record(gain) 10"}));
    change_from_outside("recsrc", "0x00");
    next_tick();
    expect_shown(*this, {"record(port)=invalid", "record(gain)=-1"});
    EXPECT_EQ(announcements(), (Writes{"record(port) invalid", "record(gain) -1"}));
    recorded_writes();
    next_tick();
    EXPECT_EQ(announcements(), Writes{});
    EXPECT_EQ(recorded_writes(), quiet_run());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(write_requests(), Writes{});
}

// A write by a script is applied and announced at once, so the next run
// finds nothing new: the daemon's own announcement moved the baseline.
TEST_F(BindingsTest, ScriptWriteIsAnnouncedOnceAndNotAgainByTheNextRun)
{
    attach({"line 0x0"});
    record_writes();
    for (const char *script : {"set record(port) line", "set play(port) line",
                               "set record(gain) 15", "set play(gain) 45"}) {
        SCOPED_TRACE(script);
        ASSERT_EQ(eval(script), TCL_OK) << result();
        EXPECT_EQ(announcements().size(), 1u);
        recorded_writes();
        next_tick();
        EXPECT_EQ(recorded_writes(), quiet_run());
        EXPECT_EQ(announcements(), Writes{});
    }
    EXPECT_EQ(element("play", "port"), "line");
}

// audio_state publishes what changed, and the elements it names whether
// they changed or not, in the order "state" announces them.
TEST_F(BindingsTest, AudioStateAnnouncesWhatChangedAndWhatItIsAskedFor)
{
    attach();
    record_writes();
    sim().clear_log();
    ASSERT_EQ(eval("audio_state"), TCL_OK);
    EXPECT_EQ(result(), "");
    EXPECT_EQ(recorded_writes(), quiet_run());
    EXPECT_EQ(announcements(), Writes{});

    change_from_outside("mic", "0x1919");
    change_from_outside("pcm", "0x0a0a");
    ASSERT_EQ(eval("audio_state"), TCL_OK);
    EXPECT_EQ(recorded_writes(), quiet_run());
    expect_shown(*this, {"record(gain)=25", "play(gain)=10"});
    EXPECT_EQ(announcements(), (Writes{"record(gain) 25", "play(gain) 10"}));

    ASSERT_EQ(eval("audio_state play(gain) record(port) play(port) record(gain)"), TCL_OK);
    EXPECT_EQ(announcements(), (Writes{"play(port) headphone", "record(port) microphone",
                                       "record(gain) 25", "play(gain) 10"}));
    EXPECT_EQ(eval("audio_state record(volume)"), TCL_ERROR);
    EXPECT_EQ(result(), "audio_state: no announced element is named \"record(volume)\"");
    EXPECT_EQ(announcements(), Writes{});
    EXPECT_EQ(write_requests(), Writes{});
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

namespace {

// Announcements go out on the channel audio_announce_on names; once it is
// closed, a change is still applied, and its announcement fails saying why.
TEST_F(BindingsTest, AnnouncementsGoOnlyToAnOpenChannel)
{
    attach();
    EXPECT_EQ(eval("audio_announce_on"), TCL_ERROR);
    EXPECT_EQ(result(), "usage: audio_announce_on CHANNEL");
    EXPECT_EQ(eval("audio_announce_on nosuch"), TCL_ERROR);
    EXPECT_EQ(result(), "can not find channel named \"nosuch\"");
    ASSERT_EQ(eval("audio_set play(gain) 40"), TCL_OK) << result();
    EXPECT_EQ(announcements(), Writes{"play(gain) 40"}) << "the channel named before stays";

    ASSERT_EQ(eval("close $announcements"), TCL_OK) << result();
    sim().clear_log();
    EXPECT_EQ(eval("audio_set play(gain) 50"), TCL_ERROR);
    EXPECT_EQ(result(), "can't set \"play(gain)\": no control channel to announce on");
    EXPECT_EQ(write_requests(), Writes{"WRITE_PCM 0x3232"});
    EXPECT_EQ(announcements(), Writes{});
}

}  // namespace
