// The mixer layer against the simulated device: the requests it issues,
// the values it reports, the reasons it gives, and the few lines it says
// itself, word for word.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "mixer.h"
#include "sim_mixer.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The level writes the device received, in order ("WRITE_PCM 0x1e1e").
std::vector<std::string> write_requests(const SimMixer &sim)
{
    std::vector<std::string> writes;
    for (const std::string &line : sim.log_lines())
        if (line.rfind("WRITE_", 0) == 0)
            writes.push_back(line);
    return writes;
}

// Names the cases of a table after their rows.
struct RowName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return info.param.name;
    }
};

// A simulated mixer of this process's own, which the test opens itself;
// the layer is started over after each case, so that the cases share one
// process.
class MixerTest : public testing::Test {
protected:
    void TearDown() override { mixer_reset(); }
    void start(const std::vector<std::string> &state = {})
    {
        sim_.emplace(state);
        sim_->apply_to_this_process();
    }
    SimMixer &sim() { return *sim_; }

private:
    std::optional<SimMixer> sim_;
};

// The line the layer says when /dev/mixer opens with all three channels.
constexpr const char *full_mixer_line = "nuv_audioctl: mixer: OSS mixer \"/dev/mixer\": volume \"pcm\", inputs "
                                        "\"line\" \"mic\", chosen with the recording source\n";

TEST_F(MixerTest, OpenAppliesStartUpSettings)
{
    start();
    CaptureStderr();
    EXPECT_EQ(mixer_open(), 0);
    EXPECT_EQ(GetCapturedStderr(), full_mixer_line) << "what was opened, in one line";
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    EXPECT_EQ(sim().log_lines().front(), "OPEN");
    EXPECT_EQ(write_requests(sim()),
              (std::vector<std::string>{"WRITE_RECSRC 0x80", "WRITE_MIC 0x0", "WRITE_PCM 0x1e1e"}));
    EXPECT_EQ(mixer_get_oport(), PORT_HEADPHONE);
    EXPECT_EQ(mixer_get_gain(), 0);
    EXPECT_EQ(mixer_get_volume(), 30);
}

// A device that cannot tell what it has is not used; the next open tries
// again, and takes it once it answers.
TEST_F(MixerTest, RefusedDeviceMaskLeavesTheDeviceClosedUntilItAnswers)
{
    start({"fail READ_DEVMASK EIO"});
    CaptureStderr();
    const int descriptors = open_descriptor_count();
    EXPECT_EQ(mixer_open(), -1);
    EXPECT_EQ(open_descriptor_count(), descriptors) << "the device is closed again";
    sim().set("unfail", "READ_DEVMASK");
    EXPECT_EQ(mixer_open(), 0);
    EXPECT_EQ(open_descriptor_count(), descriptors + 1) << "the device is held open";
    EXPECT_EQ(GetCapturedStderr(), full_mixer_line) << "said once, when it opened";
    EXPECT_EQ(mixer_get_volume(), 30) << "opened, with the start-up settings applied";
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
}

// Told to keep the levels, the layer writes nothing at open: what a person
// set stays, and reads back as it was.
TEST_F(MixerTest, KeepLevelsWritesNothingAtOpen)
{
    start({"recsrc 0x40", "line 0x2d2d", "mic 0x1111", "pcm 0x5a5a"});
    MixerOptions options;
    options.keep_levels = true;
    EXPECT_EQ(mixer_open(options), 0);
    EXPECT_EQ(write_requests(sim()), std::vector<std::string>{});
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN);
    EXPECT_EQ(mixer_get_gain(), 45);
    EXPECT_EQ(mixer_get_volume(), 90);
    EXPECT_EQ(mixer_get_oport(), PORT_HEADPHONE);
}

// A device the command line names is opened in place of /dev/mixer, and
// the start-up line names it.
TEST_F(MixerTest, NamedDeviceIsOpenedInPlaceOfDevMixer)
{
    start();
    setenv("NUV_MIXER_SIM_DEVICE", "/dev/mixer3", 1);
    MixerOptions options;
    options.oss_device = "/dev/mixer3";
    CaptureStderr();
    EXPECT_EQ(mixer_open(options), 0);
    unsetenv("NUV_MIXER_SIM_DEVICE");
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: mixer: OSS mixer \"/dev/mixer3\": volume \"pcm\", inputs "
                                   "\"line\" \"mic\", chosen with the recording source\n");
    EXPECT_EQ(mixer_get_volume(), 30);
}

// The start-up line says which of the channels the daemon uses the device has.
TEST_F(MixerTest, StartUpLineNamesTheChannelsTheDeviceHas)
{
    start({"devmask 0x90", "recmask 0x80"});  // PCM and MIC
    CaptureStderr();
    EXPECT_EQ(mixer_open(), 0);
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: mixer: OSS mixer \"/dev/mixer\": volume \"pcm\", inputs \"mic\", "
                                   "chosen with the recording source\n"
                                   "nuv_audioctl: mixer start-up: can't set the recording gain to 0: the microphone has no "
                                   "recording gain on this mixer\n");
}

TEST_F(MixerTest, OpensOnce)
{
    start();
    mixer_open();
    mixer_open();
    mixer_get_volume();
    mixer_get_volume();
    mixer_set_volume(10);
    int opens = 0;
    for (const std::string &line : sim().log_lines())
        opens += line == "OPEN";
    EXPECT_EQ(opens, 1);
}

// One level write and the level word the device receives.
struct LevelWrite {
    const char *name;
    int (*set)(int);
    bool line_in;  // select line-in first
    int level;
    const char *request;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const LevelWrite &row, std::ostream *out)
{
    *out << row.name;
}

class LevelWriteTest : public MixerTest, public testing::WithParamInterface<LevelWrite> {};

TEST_P(LevelWriteTest, SendsTheClampedLevelOnBothChannels)
{
    const LevelWrite &row = GetParam();
    start();
    mixer_open();
    if (row.line_in) {
        ASSERT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    }
    sim().clear_log();
    EXPECT_EQ(row.set(row.level), 0);
    EXPECT_EQ(write_requests(sim()), std::vector<std::string>{row.request});
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelWriteTest,
    testing::Values(LevelWrite{"volume_30", mixer_set_volume, false, 30, "WRITE_PCM 0x1e1e"},
                    LevelWrite{"volume_150", mixer_set_volume, false, 150, "WRITE_PCM 0x6464"},
                    LevelWrite{"volume_minus_5", mixer_set_volume, false, -5, "WRITE_PCM 0x0"},
                    LevelWrite{"volume_100", mixer_set_volume, false, 100, "WRITE_PCM 0x6464"},
                    LevelWrite{"mic_gain_30", mixer_set_gain, false, 30, "WRITE_MIC 0x1e1e"},
                    LevelWrite{"mic_gain_150", mixer_set_gain, false, 150, "WRITE_MIC 0x6464"},
                    LevelWrite{"mic_gain_minus_5", mixer_set_gain, false, -5, "WRITE_MIC 0x0"},
                    LevelWrite{"line_gain_30", mixer_set_gain, true, 30, "WRITE_LINE 0x1e1e"}),
    RowName());

// One level read: the device's state and what the layer reports.
struct LevelRead {
    const char *name;
    std::vector<std::string> state;
    int (*get)();
    bool line_in;  // select line-in first
    int expected;
    const char *request;  // the read request issued, nullptr for none
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const LevelRead &row, std::ostream *out)
{
    *out << row.name;
}

class LevelReadTest : public MixerTest, public testing::WithParamInterface<LevelRead> {};

TEST_P(LevelReadTest, ReportsTheRightChannel)
{
    const LevelRead &row = GetParam();
    start(row.state);
    mixer_open();
    if (row.line_in) {
        ASSERT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    }
    // The start-up settings wrote levels; put the test's words back.
    for (const std::string &line : row.state)
        if (line.rfind("pcm ", 0) == 0 || line.rfind("mic ", 0) == 0 || line.rfind("line ", 0) == 0)
            sim().set(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
    sim().clear_log();
    CaptureStderr();
    EXPECT_EQ(row.get(), row.expected);
    EXPECT_EQ(GetCapturedStderr(), "");
    std::vector<std::string> level_reads;
    for (const std::string &line : sim().log_lines())
        if (line.rfind("READ_DEVMASK", 0) != 0)
            level_reads.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(level_reads, row.request ? std::vector<std::string>{row.request}
                                       : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelReadTest,
    testing::Values(
        // 40 left, 60 right: the right channel is the level.
        LevelRead{"volume_right_channel", {"pcm 0x3c28"}, mixer_get_volume, false, 60, "READ_PCM"},
        LevelRead{"mic_right_channel", {"mic 0x3c28"}, mixer_get_gain, false, 60, "READ_MIC"},
        LevelRead{"line_right_channel", {"line 0x1428"}, mixer_get_gain, true, 20, "READ_LINE"},
        // No volume to read: unreadable, not off.
        LevelRead{"no_pcm_channel", {"devmask 0xc0"}, mixer_get_volume, false, -1, nullptr},
        // A microphone without a line channel is still read.
        LevelRead{"mic_without_line", {"devmask 0x90", "recmask 0x80", "mic 0x2a2a"},
                  mixer_get_gain, false, 42, "READ_MIC"},
        LevelRead{"selected_input_missing", {"devmask 0x50", "recmask 0xc0"}, mixer_get_gain,
                  false, 0, nullptr}),
    RowName());

// One relative step: the device's level words before it and the word it
// writes. Each channel moves by the step and stops at 0 or 100 on its own.
struct LevelStep {
    const char *name;
    std::vector<std::string> state;  // the device's words, put there after start-up
    int (*step)(long);
    long by;
    const char *request;  // the write the device receives
    int after;            // the level read afterwards: the right channel
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const LevelStep &row, std::ostream *out)
{
    *out << row.name;
}

class LevelStepTest : public MixerTest, public testing::WithParamInterface<LevelStep> {};

// The words are put there as another program would, after the layer last
// looked at the device: the step reads the device, not what it saw before.
TEST_P(LevelStepTest, MovesEachChannelByTheStepOnItsOwn)
{
    const LevelStep &row = GetParam();
    start();
    mixer_open();
    for (const std::string &line : row.state)
        sim().set(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
    sim().clear_log();
    CaptureStderr();
    EXPECT_EQ(row.step(row.by), 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(write_requests(sim()), std::vector<std::string>{row.request});
    EXPECT_EQ(row.step == mixer_step_volume ? mixer_get_volume() : mixer_get_gain(), row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LevelStepTest,
    testing::Values(
        // Left 40, right 100: the quiet channel moves by the step, not up to the loud one.
        LevelStep{"volume_quiet_channel_moves_by_the_step", {"pcm 0x6428"}, mixer_step_volume, 1, "WRITE_PCM 0x6429",
                  100},
        LevelStep{"volume_down_stops_each_channel_at_0", {"pcm 0x6428"}, mixer_step_volume, -50, "WRITE_PCM 0x3200",
                  50},
        LevelStep{"volume_up_stops_each_channel_at_100", {"pcm 0x1e5f"}, mixer_step_volume, 10, "WRITE_PCM 0x2864",
                  40},
        LevelStep{"volume_balanced_moves_alike", {"pcm 0x3232"}, mixer_step_volume, -5, "WRITE_PCM 0x2d2d", 45},
        LevelStep{"volume_step_beyond_any_range_up", {"pcm 0x0a50"}, mixer_step_volume, LONG_MAX, "WRITE_PCM 0x6464",
                  100},
        LevelStep{"volume_step_beyond_any_range_down", {"pcm 0x0a50"}, mixer_step_volume, LONG_MIN, "WRITE_PCM 0x0",
                  0},
        LevelStep{"mic_gain", {"mic 0x1a0a"}, mixer_step_gain, 9, "WRITE_MIC 0x2313", 35},
        // Another program chose the line: its level is stepped, not the microphone's.
        LevelStep{"line_gain_of_the_source_another_program_chose", {"mic 0x5050", "line 0x1914", "recsrc 0x40"},
                  mixer_step_gain, 5, "WRITE_LINE 0x1e19", 30}),
    RowName());

TEST_F(MixerTest, MicrophoneWithoutLineChannel)
{
    start({"devmask 0x90", "recmask 0x80"});
    mixer_open();
    std::vector<std::string> inputs;
    EXPECT_EQ(mixer_get_input_ports(inputs), 1);
    EXPECT_EQ(inputs, std::vector<std::string>{"microphone"});
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    // Gains are only set on a mixer with a line channel; errno gives the
    // caller the reason to report.
    sim().clear_log();
    CaptureStderr();
    errno = 0;
    EXPECT_EQ(mixer_set_gain(40), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(write_requests(sim()), std::vector<std::string>{});
}

TEST_F(MixerTest, RecordMaskWithoutMicrophoneKeepsTheDevicesSource)
{
    start({"recmask 0x40", "recsrc 0x40"});
    CaptureStderr();
    EXPECT_EQ(mixer_open(), 0);
    // The microphone is refused, and nobody but the layer knows it asked;
    // the line input, which the device records from, gets the start-up gain.
    EXPECT_EQ(GetCapturedStderr(), std::string(full_mixer_line) +
                                       "nuv_audioctl: mixer start-up: can't select the microphone: the mixer has no "
                                       "microphone it can record from\n");
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN);
    EXPECT_EQ(write_requests(sim()), (std::vector<std::string>{"WRITE_LINE 0x0", "WRITE_PCM 0x1e1e"}));
    errno = 0;
    EXPECT_EQ(mixer_set_port(PORT_MICROPHONE), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(MixerTest, NoRecordingSourceRefusesGainsWithAReason)
{
    start({"recmask 0x00", "recsrc 0x00"});
    mixer_open();
    EXPECT_EQ(mixer_get_port(), 0);
    CaptureStderr();
    errno = 0;
    EXPECT_EQ(mixer_set_gain(40), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(mixer_get_gain(), -1);
    EXPECT_EQ(GetCapturedStderr(), "") << "the caller says it";
}

TEST_F(MixerTest, SourceChosenByAnotherProgramIsReadFromTheDevice)
{
    const struct {
        const char *recsrc;
        int port;
    } rows[] = {{"0x40", PORT_LINE_IN}, {"0x80", PORT_MICROPHONE}, {"0xc0", PORT_MICROPHONE},
                {"0x00", 0}, {"0x44", PORT_LINE_IN}};
    start();
    mixer_open();
    for (const auto &row : rows) {
        sim().set("recsrc", row.recsrc);
        EXPECT_EQ(mixer_get_port(), row.port) << row.recsrc;
    }
    // A gain goes to the input that records now.
    sim().set("recsrc", "0x40");
    sim().clear_log();
    EXPECT_EQ(mixer_set_gain(25), 0);
    EXPECT_EQ(write_requests(sim()), std::vector<std::string>{"WRITE_LINE 0x1919"});
    // Both recording (another program's choice): the microphone is the port
    // and takes the gain, as on an ALSA card with both capture switches on.
    sim().set("recsrc", "0xc0");
    sim().clear_log();
    EXPECT_EQ(mixer_set_gain(35), 0);
    EXPECT_EQ(write_requests(sim()), std::vector<std::string>{"WRITE_MIC 0x2323"});
}

TEST_F(MixerTest, ReadThatKeepsFailingIsReportedOnceUntilItWorksAgain)
{
    start();
    mixer_open();
    sim().set("fail", "READ_PCM EIO");
    CaptureStderr();
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(mixer_get_volume(), -1);
    EXPECT_EQ(GetCapturedStderr(), "error getting volume for output device\n");
    sim().set("unfail", "READ_PCM");
    EXPECT_EQ(mixer_get_volume(), 30);
    sim().set("fail", "READ_PCM EIO");
    CaptureStderr();
    EXPECT_EQ(mixer_get_volume(), -1);
    EXPECT_EQ(GetCapturedStderr(), "error getting volume for output device\n");
}

TEST_F(MixerTest, NoPcmChannelAtStartUp)
{
    start({"devmask 0xc0"});
    CaptureStderr();
    EXPECT_EQ(mixer_open(), 0);
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: mixer: OSS mixer \"/dev/mixer\": volume none, inputs \"line\" "
                                   "\"mic\", chosen with the recording source\n"
                                   "nuv_audioctl: mixer start-up: can't set the volume to 30: the mixer has no playback "
                                   "volume\n");
    EXPECT_EQ(write_requests(sim()),
              (std::vector<std::string>{"WRITE_RECSRC 0x80", "WRITE_MIC 0x0"}));
}

TEST_F(MixerTest, InputPortsFollowTheDeviceMask)
{
    struct Row {
        const char *devmask;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {"0xd0", {"line", "microphone"}},
        {"0x90", {"microphone"}},
        {"0x50", {"line"}},
        {"0x10", {}},
    };
    start();
    mixer_open();
    for (const Row &row : rows) {
        sim().set("devmask", row.devmask);
        std::vector<std::string> names;
        EXPECT_EQ(mixer_get_input_ports(names), static_cast<int>(row.names.size())) << row.devmask;
        EXPECT_EQ(names, row.names) << row.devmask;
    }
    std::vector<std::string> outputs;
    EXPECT_EQ(mixer_get_output_ports(outputs), 1);
    EXPECT_EQ(outputs, std::vector<std::string>{"line"});
}

TEST_F(MixerTest, SelectingLineInMakesItTheOnlySource)
{
    start();
    mixer_open();
    sim().clear_log();
    EXPECT_EQ(mixer_set_port(PORT_LINE_IN), 0);
    EXPECT_EQ(write_requests(sim()), std::vector<std::string>{"WRITE_RECSRC 0x40"});
    EXPECT_EQ(sim().get("recsrc"), "0x40");
    EXPECT_EQ(mixer_get_port(), PORT_LINE_IN);
}

// The mixer has one output and no selector: the port asked for is
// remembered as its name, without a device request; no other code is taken.
TEST_F(MixerTest, OutputPortIsRememberedWithoutADeviceRequest)
{
    start();
    mixer_open();
    const std::pair<int, int> cases[] = {{PORT_LINE_OUT, PORT_LINE_OUT}, {PORT_HEADPHONE, PORT_HEADPHONE},
                                         {0, PORT_HEADPHONE}, {77, PORT_HEADPHONE}};
    for (const auto &[port, held] : cases) {
        sim().clear_log();
        EXPECT_EQ(mixer_set_oport(port), port == held ? 0 : -1) << port;
        EXPECT_EQ(mixer_get_oport(), held) << port;
        EXPECT_EQ(sim().log_lines(), std::vector<std::string>{}) << "no device request";
    }
}

// One failing operation: the device's fault, the result, the reason in
// errno, and standard error. An operation a caller asked for says nothing
// (the caller reports it); a read the publisher watches the device with
// says its failure, in the words operators know.
struct Failure {
    const char *name;
    std::vector<std::string> state;  // the device from the start
    const char *fault;               // "REQUEST ERRNO" injected once the mixer is open
    std::function<int()> operation;
    int result;
    int error;  // errno after a failure; 0 when the operation does not fail
    const char *diagnostics;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const Failure &row, std::ostream *out)
{
    *out << row.name;
}

class FailureTest : public MixerTest, public testing::WithParamInterface<Failure> {};

TEST_P(FailureTest, FailsWithTheDevicesReasonAndSaysOnlyWhatNoCallerSees)
{
    const Failure &row = GetParam();
    start(row.state);
    mixer_open();
    if (row.fault)
        sim().set("fail", row.fault);
    CaptureStderr();
    errno = 0;
    EXPECT_EQ(row.operation(), row.result);
    if (row.error != 0) {
        EXPECT_EQ(errno, row.error) << std::strerror(errno);
    }
    EXPECT_EQ(GetCapturedStderr(), row.diagnostics);
}

int input_port_count()
{
    std::vector<std::string> names;
    return mixer_get_input_ports(names);
}

int output_port_count()
{
    std::vector<std::string> names;
    return mixer_get_output_ports(names);
}

int select_line_in()
{
    return mixer_set_port(PORT_LINE_IN);
}

int line_gain()
{
    mixer_set_port(PORT_LINE_IN);
    return mixer_get_gain();
}

const char *const devmask_failure = "ioctl: Input/output error\nerror reading mixer capabilities\n";

INSTANTIATE_TEST_SUITE_P(
    Diagnostics, FailureTest,
    testing::Values(
        Failure{"input_ports_devmask", {}, "READ_DEVMASK EIO", input_port_count, -1, EIO, ""},
        Failure{"set_volume_devmask", {}, "READ_DEVMASK EIO", [] { return mixer_set_volume(40); }, -1, EIO, ""},
        // A volume whose channels cannot be known is not known: 0 would say it is off.
        Failure{"get_volume_devmask", {}, "READ_DEVMASK EIO", mixer_get_volume, -1, EIO, devmask_failure},
        Failure{"set_gain_devmask", {}, "READ_DEVMASK EIO", [] { return mixer_set_gain(40); }, -1, EIO, ""},
        Failure{"get_gain_devmask", {}, "READ_DEVMASK EIO", mixer_get_gain, -1, EIO, devmask_failure},
        Failure{"set_port_recmask", {}, "READ_RECMASK EIO", select_line_in, -1, EIO, ""},
        Failure{"set_port_recsrc", {}, "WRITE_RECSRC EBUSY", select_line_in, -1, EBUSY, ""},
        Failure{"set_port_unknown", {}, nullptr, [] { return mixer_set_port(PORT_LINE_OUT); }, -1, EINVAL, ""},
        // A refused level write fails, so that it is not taken for done.
        Failure{"set_volume_write", {}, "WRITE_PCM EIO", [] { return mixer_set_volume(40); }, -1, EIO, ""},
        Failure{"set_gain_write", {}, "WRITE_MIC EIO", [] { return mixer_set_gain(40); }, -1, EIO, ""},
        Failure{"get_volume_read", {}, "READ_PCM EIO", mixer_get_volume, -1, EIO,
                "error getting volume for output device\n"},
        Failure{"get_gain_microphone", {}, "READ_MIC EIO", mixer_get_gain, -1, EIO,
                "error getting volume for microphone\n"},
        Failure{"get_gain_line_in", {}, "READ_LINE EIO", line_gain, -1, EIO, "error getting volume for line in\n"},
        // A step whose level cannot be read writes nothing; its refused write fails.
        Failure{"step_volume_read", {}, "READ_PCM EIO", [] { return mixer_step_volume(5); }, -1, EIO,
                "error getting volume for output device\n"},
        Failure{"step_volume_write", {}, "WRITE_PCM EIO", [] { return mixer_step_volume(5); }, -1, EIO, ""},
        Failure{"step_volume_no_pcm", {"devmask 0xc0"}, nullptr, [] { return mixer_step_volume(5); }, -1, ENODEV, ""},
        Failure{"step_gain_write", {}, "WRITE_MIC EIO", [] { return mixer_step_gain(5); }, -1, EIO, ""},
        // The source that cannot be read again is the one last seen.
        Failure{"get_port_recsrc", {}, "READ_RECSRC EIO", mixer_get_port, PORT_MICROPHONE, 0,
                "nuv_audioctl: can't read the recording source: Input/output error\n"},
        // No device at all: every operation fails, as with no mixer (ENODEV).
        Failure{"no_device_input_ports", {"open_errno ENOENT"}, nullptr, input_port_count, -1, ENODEV, ""},
        Failure{"no_device_output_ports", {"open_errno ENOENT"}, nullptr, output_port_count, -1, ENODEV, ""},
        Failure{"no_device_set_port", {"open_errno ENOENT"}, nullptr, select_line_in, -1, ENODEV, ""},
        Failure{"no_device_set_volume", {"open_errno ENOENT"}, nullptr, [] { return mixer_set_volume(40); }, -1,
                ENODEV, ""},
        Failure{"no_device_get_volume", {"open_errno ENOENT"}, nullptr, mixer_get_volume, -1, ENODEV, ""},
        Failure{"no_device_set_gain", {"open_errno ENOENT"}, nullptr, [] { return mixer_set_gain(40); }, -1, ENODEV,
                ""},
        Failure{"no_device_get_gain", {"open_errno ENOENT"}, nullptr, mixer_get_gain, -1, ENODEV, ""},
        Failure{"no_device_step_volume", {"open_errno ENOENT"}, nullptr, [] { return mixer_step_volume(5); }, -1,
                ENODEV, ""},
        Failure{"no_device_step_gain", {"open_errno ENOENT"}, nullptr, [] { return mixer_step_gain(5); }, -1, ENODEV,
                ""},
        // Without a device there are no port codes: the publisher shows "invalid".
        Failure{"no_device_get_port", {"open_errno ENOENT"}, nullptr, mixer_get_port, 0, 0, ""},
        Failure{"no_device_get_oport", {"open_errno ENOENT"}, nullptr, mixer_get_oport, 0, 0, ""},
        Failure{"no_device_set_oport", {"open_errno ENOENT"}, nullptr, [] { return mixer_set_oport(PORT_LINE_OUT); },
                -1, ENODEV, ""}),
    RowName());

// Runs an operation in a child whose standard error is a write-only file
// that nothing has written to yet, as a daemon's redirected stderr is (the
// C library's first perror then tries to reopen it for reading as well);
// gives the errno the operation leaves behind.
int errno_after_first_diagnostics(const std::function<int()> &operation)
{
    const pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "a", stderr) == nullptr)
            _exit(255);
        errno = 0;
        operation();
        _exit(errno);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The reads that say their failure leave the device's reason for the caller.
TEST_F(MixerTest, ErrnoOfTheFailedReadSurvivesItsReport)
{
    struct Row {
        const char *fault;
        std::function<int()> operation;
        int error;
    };
    const Row rows[] = {
        {"READ_DEVMASK EIO", mixer_get_volume, EIO},
        {"READ_PCM EBUSY", mixer_get_volume, EBUSY},
        {"READ_MIC ENXIO", mixer_get_gain, ENXIO},
    };
    start();
    mixer_open();
    for (const Row &row : rows) {
        sim().set("fail", row.fault);
        EXPECT_EQ(errno_after_first_diagnostics(row.operation), row.error) << row.fault;
        sim().set("unfail", std::string(row.fault).substr(0, std::string(row.fault).find(' ')));
    }
}

// A device that does not take a source: it refuses the request, or answers
// as if done and records from the source it had (as some devices do
// silently). Either way the selection fails, so that the recording gain is
// not written onto the input that still records.
struct RefusedSource {
    const char *name;
    const char *key, *value;  // the device's refusal, set once it is open
    int error;
};

void PrintTo(const RefusedSource &row, std::ostream *out)
{
    *out << row.name;
}

class RefusedSourceTest : public MixerTest, public testing::WithParamInterface<RefusedSource> {};

TEST_P(RefusedSourceTest, KeepsThePreviousOne)
{
    const RefusedSource &row = GetParam();
    start();
    mixer_open();
    sim().set(row.key, row.value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mixer_set_port(PORT_LINE_IN), -1);
    GetCapturedStderr();
    EXPECT_EQ(errno, row.error);
    EXPECT_EQ(sim().get("recsrc"), "0x80");
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
}

INSTANTIATE_TEST_SUITE_P(Devices, RefusedSourceTest,
                         testing::Values(RefusedSource{"refused", "fail", "WRITE_RECSRC EBUSY", EBUSY},
                                         RefusedSource{"ignored", "recsrc_writes", "ignored", EIO}),
                         RowName());

// Only an open opens the mixer: an operation before it fails with ENODEV
// and does not try the device, even once the device is there.
TEST_F(MixerTest, MissingDeviceIsTriedAgainOnlyByAnOpen)
{
    start({"open_errno ENOENT"});
    const int descriptors = open_descriptor_count();
    CaptureStderr();
    EXPECT_EQ(mixer_open(), -1);
    sim().set("open_errno", "none");
    errno = 0;
    EXPECT_EQ(mixer_get_volume(), -1);
    EXPECT_EQ(errno, ENODEV);
    errno = 0;
    EXPECT_EQ(mixer_set_gain(10), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(open_descriptor_count(), descriptors) << "nothing was opened";
    EXPECT_EQ(sim().log_lines(), std::vector<std::string>{"OPEN fail ENOENT"});

    // The next open opens it and sets it up.
    sim().clear_log();
    CaptureStderr();
    EXPECT_EQ(mixer_open(), 0);
    GetCapturedStderr();
    EXPECT_EQ(sim().log_lines().front(), "OPEN");
    EXPECT_EQ(write_requests(sim()),
              (std::vector<std::string>{"WRITE_RECSRC 0x80", "WRITE_MIC 0x0", "WRITE_PCM 0x1e1e"}));
    EXPECT_EQ(mixer_get_volume(), 30);
}

// A reset closes the device and forgets it: operations fail as before any
// open, and the next open opens the device again and writes the start-up
// settings again. The cases of this file share one process through it.
TEST_F(MixerTest, ResetClosesTheDeviceAndTheNextOpenStartsAfresh)
{
    start();
    CaptureStderr();
    ASSERT_EQ(mixer_open(), 0);
    mixer_set_volume(40);
    const int while_open = open_descriptor_count();
    mixer_reset();
    EXPECT_EQ(open_descriptor_count(), while_open - 1) << "the device is closed";
    errno = 0;
    EXPECT_EQ(mixer_get_volume(), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(mixer_identity(), "");

    sim().clear_log();
    ASSERT_EQ(mixer_open(), 0);
    EXPECT_EQ(GetCapturedStderr(), std::string(full_mixer_line) + full_mixer_line) << "said at each open";
    EXPECT_EQ(sim().log_lines().front(), "OPEN");
    EXPECT_EQ(write_requests(sim()),
              (std::vector<std::string>{"WRITE_RECSRC 0x80", "WRITE_MIC 0x0", "WRITE_PCM 0x1e1e"}));
    EXPECT_EQ(mixer_get_volume(), 30);
}

// /dev/mixer reports no changes of its own: it has no event descriptors,
// takes no changes in, is never lost and has nothing to open again; the
// same holds before any mixer is open.
TEST_F(MixerTest, AMixerWithoutEventsReportsNone)
{
    start();
    for (const bool open : {false, true}) {
        if (open) {
            CaptureStderr();
            ASSERT_EQ(mixer_open(), 0);
            GetCapturedStderr();
            mixer_set_volume(40);
        }
        EXPECT_EQ(mixer_event_fds(), std::vector<int>{}) << "open " << open;
        EXPECT_EQ(mixer_handle_events(), 0) << "open " << open;
        EXPECT_EQ(mixer_changes_taken(), 0u) << "open " << open;
        EXPECT_FALSE(mixer_lost()) << "open " << open;
        EXPECT_EQ(mixer_reopen(), 0) << "open " << open;
    }
    EXPECT_EQ(mixer_get_volume(), 40) << "the mixer is the one opened";
}

}  // namespace

namespace {

// alsa-lib is loaded only for an ALSA card: a host with /dev/mixer never
// maps it (it is most of what the daemon would otherwise hold resident).
TEST_F(MixerTest, TheOssMixerLeavesTheAlsaLibraryUnloaded)
{
    start();
    ASSERT_EQ(mixer_open(), 0);
    EXPECT_EQ(mixer_get_volume(), 30);
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(mapped.empty());
    EXPECT_EQ(mapped.find("libasound"), std::string::npos);
}

}  // namespace
