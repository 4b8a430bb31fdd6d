// A device the daemon cannot use: audio_open says why and how to mend it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mixer.h"
#include "sim_mixer.h"

namespace {

struct UnusableDevice {
    const char *name;
    const char *fault;  // simulator state line
    int error;          // the reason the operator must see
};

class MixerOpenTest : public testing::TestWithParam<UnusableDevice> {};

TEST_P(MixerOpenTest, UnusableDeviceIsNotOpenedAndTheFailureSaysWhyAndHowToMendIt)
{
    SimMixer sim({GetParam().fault});
    sim.apply_to_this_process();
    testing::internal::CaptureStderr();
    EXPECT_EQ(audio_open(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports it, once";
    EXPECT_EQ(mixer_fd, -1) << "a device that opened but has no mixer is closed again";
    const std::string failure = audio_open_failure();
    EXPECT_EQ(failure.rfind(std::string("/dev/mixer: ") + std::strerror(GetParam().error), 0), 0u)
        << failure;
    EXPECT_NE(failure.find("snd-mixer-oss"), std::string::npos) << failure;
    EXPECT_NE(failure.find("audio group"), std::string::npos) << failure;
    EXPECT_EQ(failure.find('\n'), std::string::npos) << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, MixerOpenTest,
    testing::Values(UnusableDevice{"missing", "open_errno ENOENT", ENOENT},
                    UnusableDevice{"no_permission", "open_errno EACCES", EACCES},
                    UnusableDevice{"no_mixer_behind_node", "fail READ_DEVMASK ENXIO", ENXIO},
                    UnusableDevice{"device_mask_refused", "fail READ_DEVMASK EIO", EIO}),
    [](const testing::TestParamInfo<UnusableDevice> &info) { return std::string(info.param.name); });

}  // namespace
