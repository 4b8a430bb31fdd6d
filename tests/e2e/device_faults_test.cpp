// Mixer requests failing under the running daemon, one at a time and all
// at once (the device vanishing): the daemon keeps running, reports each
// failure once (a refused command in its report, a failing read in the
// mixer's words), keeps announcing, and recovers with the device.
#include "e2e.h"
#include "load.h"

namespace {

constexpr const char *REPORT = "nuv_audioctl: control message failed: ";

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
    std::vector<std::string> messages;  // what the mixer layer says: a watching read's failure
    const char *report;   // the failed write's report, or nullptr when the write succeeds
};

std::ostream &operator<<(std::ostream &out, const DeviceFault &fault)
{
    return out << fault.request << " " << fault.error;
}

class DeviceFaults : public ::testing::TestWithParam<DeviceFault> {};

}  // namespace

TEST_P(DeviceFaults, DaemonReportsTheFailureKeepsAnnouncingAndRecovers)
{
    const DeviceFault fault = GetParam();
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    if (fault.setup != nullptr) {
        controller.command(fault.setup);
        ASSERT_TRUE(controller.wait_for("*/au_ctrl/* record(port) line", 3s));
    }

    sim.set("fail", std::string(fault.request) + " " + fault.error);
    const std::string command = std::string("set ") + fault.element + " " + fault.value;
    controller.command(command);
    const std::string announcement = std::string("*/au_ctrl/* ") + fault.element + " " + fault.value;
    if (std::string(fault.element) == "record(port)") {
        // A port the device refuses is not announced, and the daemon still
        // says it records from the microphone.
        controller.command("state");
        std::optional<std::string> seen;
        while ((seen = controller.next_announcement(3s)) && *seen != "*/au_ctrl/* record(port) microphone")
            EXPECT_NE(*seen, announcement);
        EXPECT_TRUE(seen) << "no state came";
        EXPECT_EQ(sim.get("recsrc"), "0x80");
    } else {
        // A gain is announced as written before the mixer is touched.
        EXPECT_TRUE(controller.wait_for(announcement, 3s));
    }
    for (const std::string &message : fault.messages)
        EXPECT_TRUE(daemon.wait_stderr(message + "\n", 3s)) << message << "\n" << daemon.stderr_text();
    if (fault.report != nullptr)
        EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + fault.report + "\n", 3s))
            << daemon.stderr_text();
    else
        EXPECT_EQ(daemon.stderr_text().find(REPORT), std::string::npos) << daemon.stderr_text();

    // A write of the other gain is still announced (its script trace comes
    // before the mixer), through publisher ticks that meet the fault too.
    const std::string other = std::string(fault.element) == "play(gain)" ? "record(gain)" : "play(gain)";
    controller.command("active");
    controller.command("set monitor(gain) 5");
    controller.command("set " + other + " 17");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* " + other + " 17", 3s));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(daemon.running()) << daemon.stderr_text();

    // The device recovers, and so does the command.
    sim.set("unfail", fault.request);
    const std::string again = std::string(fault.element) == "record(port)" ? "line" : "60";
    controller.command(std::string("set ") + fault.element + " " + again);
    EXPECT_TRUE(controller.wait_for(std::string("*/au_ctrl/* ") + fault.element + " " + again, 3s));
    const std::string expected = again == "line" ? "0x40" : "0x3c3c";
    EXPECT_EQ(await_mixer([&] { return sim.get(mixer_key(sim, fault.element)); }, expected), expected)
        << daemon.stderr_text();
    EXPECT_TRUE(daemon.running());
}

INSTANTIATE_TEST_SUITE_P(
    EachRequest, DeviceFaults,
    ::testing::Values(
        DeviceFault{"READ_DEVMASK", "EIO", nullptr, "play(gain)", "40",
                    {"ioctl: Input/output error", "error reading mixer capabilities"},
                    "can't set \"play(gain)\": Input/output error"},
        DeviceFault{"READ_RECMASK", "EIO", nullptr, "record(port)", "line", {},
                    "can't set \"record(port)\": Input/output error"},
        DeviceFault{"WRITE_RECSRC", "EBUSY", nullptr, "record(port)", "line", {},
                    "can't set \"record(port)\": Device or resource busy"},
        DeviceFault{"WRITE_PCM", "EIO", nullptr, "play(gain)", "40", {},
                    "can't set \"play(gain)\": Input/output error"},
        DeviceFault{"READ_PCM", "EIO", nullptr, "play(gain)", "40",
                    {"error getting volume for output device"}, nullptr},
        DeviceFault{"WRITE_MIC", "EIO", nullptr, "record(gain)", "40", {},
                    "can't set \"record(gain)\": Input/output error"},
        DeviceFault{"READ_MIC", "EIO", nullptr, "record(gain)", "40",
                    {"error getting volume for microphone"}, nullptr},
        DeviceFault{"WRITE_LINE", "EIO", "set record(port) line", "record(gain)", "40", {},
                    "can't set \"record(gain)\": Input/output error"},
        DeviceFault{"READ_LINE", "EIO", "set record(port) line", "record(gain)", "40",
                    {"error getting volume for line in"}, nullptr}),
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
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 40", 3s));
    // The publisher announces what it now reads: a gain that can't be
    // read as -1.
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* record(gain) -1", 3s));
    controller.command("set record(port) line");
    EXPECT_TRUE(daemon.wait_stderr("ioctl: No such device\n", 3s)) << daemon.stderr_text();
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
