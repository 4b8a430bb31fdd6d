// Mixer requests failing under the running daemon, one at a time and all
// at once (the device vanishing): the daemon keeps running, reports each
// failure in its own words, keeps announcing, and recovers with the device.
#include <algorithm>

#include "e2e.h"
#include "load.h"

namespace {


// The element a command writes, and the mixer key that shows its effect.
std::string mixer_key(const SimMixer &sim, const std::string &element)
{
    if (element == "play(gain)")
        return "pcm";
    if (element == "record(port)")
        return "recsrc";
    return sim.get("recsrc") == "0x40" ? "line" : "mic";
}

struct DeviceFault {
    const char *request;  // the OSS request that fails, as the simulator names it
    const char *error;    // with this errno
    const char *setup;    // a command before the fault, or nullptr
    const char *element;  // what the command under the fault writes
    const char *value;    // and the value it writes
    const char *report;   // the failed write's report, or nullptr when the write is taken
    std::vector<std::string> announced;  // what is announced under the fault, in any order
};

std::ostream &operator<<(std::ostream &out, const DeviceFault &fault)
{
    return out << fault.request << " " << fault.error;
}

class DeviceFaults : public ::testing::TestWithParam<DeviceFault> {};

// What the mixer holds of its source and levels.
std::string mixer_state(const SimMixer &sim)
{
    std::string state;
    for (const char *key : {"recsrc", "pcm", "mic", "line"})
        state += std::string(key) + " " + sim.get(key) + "; ";
    return state;
}

}  // namespace

// Under each fault: a refused value is reported in one line and not
// announced, a value the mixer took but cannot read back is announced as
// -1; the announcements never disagree with what the mixer holds where it
// can be read, and the mixer changes only as commands ask. Then the device
// recovers, and so does the command.
TEST_P(DeviceFaults, DaemonReportsTheFailureAnnouncesOnlyWhatTheMixerHoldsAndRecovers)
{
    const DeviceFault fault = GetParam();
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    if (fault.setup != nullptr) {
        controller.command(fault.setup);
        ASSERT_TRUE(controller.wait_for("*/au_ctrl/* record(port) line", 3s));
        controller.announcements_for(500ms);
    }

    sim.set("fail", std::string(fault.request) + " " + fault.error);
    const std::string before = mixer_state(sim);
    controller.command(std::string("set ") + fault.element + " " + fault.value);
    std::vector<std::string> seen = controller.announcements_for(2500ms);
    std::vector<std::string> expected;
    for (const std::string &a : fault.announced)
        expected.push_back("*/au_ctrl/* " + a);
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    if (fault.report != nullptr) {
        EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + fault.report + "\n", 3s)) << daemon.stderr_text();
        EXPECT_EQ(count_of(daemon.stderr_text(), REPORT), 1) << daemon.stderr_text();
        EXPECT_EQ(mixer_state(sim), before) << "a refused value changed the mixer";
    } else {
        EXPECT_EQ(daemon.stderr_text().find(REPORT), std::string::npos) << daemon.stderr_text();
    }

    // Nothing more is said while the fault stays, and the daemon goes on.
    const std::string said = daemon.stderr_text();
    controller.command("active");
    EXPECT_EQ(controller.announcements_for(2500ms), std::vector<std::string>{});
    EXPECT_EQ(daemon.stderr_text(), said) << "a failure that stays is reported once";
    ASSERT_TRUE(daemon.running()) << daemon.stderr_text();

    // The device recovers, and so does the command.
    sim.set("unfail", fault.request);
    const std::string again = std::string(fault.element) == "record(port)" ? "line" : "60";
    controller.command(std::string("set ") + fault.element + " " + again);
    const std::vector<std::string> answers = controller.announcements_for(2500ms);
    EXPECT_NE(std::find(answers.begin(), answers.end(), std::string("*/au_ctrl/* ") + fault.element + " " + again),
              answers.end());
    const std::string expected_level = again == "line" ? "0x40" : "0x3c3c";
    EXPECT_EQ(sim.get(mixer_key(sim, fault.element)), expected_level) << daemon.stderr_text();
    controller.command("state");
    const std::vector<std::string> state = controller.announcements_for(1500ms);
    EXPECT_NE(std::find(state.begin(), state.end(), std::string("*/au_ctrl/* ") + fault.element + " " + again),
              state.end());
    EXPECT_TRUE(daemon.running());
}

INSTANTIATE_TEST_SUITE_P(
    EachRequest, DeviceFaults,
    ::testing::Values(
        // The volume and the gain cannot be read without the device mask.
        DeviceFault{"READ_DEVMASK", "EIO", nullptr, "play(gain)", "40",
                    "can't set \"play(gain)\": Input/output error", {"record(gain) -1", "play(gain) -1"}},
        DeviceFault{"READ_RECMASK", "EIO", nullptr, "record(port)", "line",
                    "can't set \"record(port)\": Input/output error", {}},
        DeviceFault{"WRITE_RECSRC", "EBUSY", nullptr, "record(port)", "line",
                    "can't set \"record(port)\": Device or resource busy", {}},
        DeviceFault{"WRITE_PCM", "EIO", nullptr, "play(gain)", "40",
                    "can't set \"play(gain)\": Input/output error", {}},
        DeviceFault{"READ_PCM", "EIO", nullptr, "play(gain)", "40", nullptr, {"play(gain) -1"}},
        DeviceFault{"WRITE_MIC", "EIO", nullptr, "record(gain)", "40",
                    "can't set \"record(gain)\": Input/output error", {}},
        DeviceFault{"READ_MIC", "EIO", nullptr, "record(gain)", "40", nullptr, {"record(gain) -1"}},
        DeviceFault{"WRITE_LINE", "EIO", "set record(port) line", "record(gain)", "40",
                    "can't set \"record(gain)\": Input/output error", {}},
        DeviceFault{"READ_LINE", "EIO", "set record(port) line", "record(gain)", "40", nullptr,
                    {"record(gain) -1"}}),
    [](const ::testing::TestParamInfo<DeviceFault> &info) { return std::string(info.param.request); });

namespace {

constexpr const char *DEVICE_REQUESTS[] = {"READ_DEVMASK", "READ_RECMASK", "WRITE_RECSRC",
                                           "READ_PCM",     "WRITE_PCM",    "READ_MIC",
                                           "WRITE_MIC",    "READ_LINE",    "WRITE_LINE"};

}  // namespace

TEST(DeviceVanishes, DaemonGoesOnWithoutItAndTakesItBackWhenItReturns)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();

    // Unplugged: every request on the open descriptor fails, and so would a new open.
    for (const char *request : DEVICE_REQUESTS)
        sim.set("fail", std::string(request) + " ENODEV");
    sim.set("open_errno", "ENOENT");

    controller.command("set play(gain) 40");
    EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + "can't set \"play(gain)\": No such device\n", 3s))
        << daemon.stderr_text();
    // The publisher announces what it now reads: levels that can't be read, as -1.
    std::vector<std::string> seen = controller.announcements_for(2500ms);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"*/au_ctrl/* play(gain) -1", "*/au_ctrl/* record(gain) -1"}));
    controller.command("set record(port) line");
    // Selecting the line fails first, with the device's own error, before
    // any level is touched.
    EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + "can't set \"record(port)\": No such device\n", 3s))
        << daemon.stderr_text();
    for (int tick = 0; tick < 3; ++tick) {
        controller.command("active");
        std::this_thread::sleep_for(1s);
    }
    ASSERT_TRUE(daemon.running()) << daemon.stderr_text();

    // Plugged back in: the same descriptor works again.
    for (const char *request : DEVICE_REQUESTS)
        sim.set("unfail", request);
    sim.set("open_errno", "none");
    controller.command("set play(gain) 55");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 55", 3s));
    EXPECT_EQ(await_mixer([&] { return sim.get("pcm"); }, "0x3737"), "0x3737");
    controller.command("set record(port) line");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* record(port) line", 3s));
    EXPECT_EQ(await_mixer([&] { return sim.get("recsrc"); }, "0x40"), "0x40");
    controller.command("set record(gain) 45");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* record(gain) 45", 3s));
    EXPECT_EQ(await_mixer([&] { return sim.get("line"); }, "0x2d2d"), "0x2d2d");
    EXPECT_TRUE(daemon.running());
}
