// A device the daemon cannot use: audio_open says why and how to mend it,
// and a mixer the command line names is the only one tried.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mixer.h"
#include "sim_mixer.h"

namespace {

struct UnusableDevice {
    const char *name;
    const char *fault;    // simulator state line
    MixerOptions options;  // what the command line names
    const char *failure;  // audio_open_failure(), word for word
};

void PrintTo(const UnusableDevice &row, std::ostream *os)
{
    *os << row.name;
}

class MixerOpenTest : public testing::TestWithParam<UnusableDevice> {};

TEST_P(MixerOpenTest, UnusableDeviceIsNotOpenedAndTheFailureSaysWhyAndHowToMendIt)
{
    SimMixer sim({GetParam().fault});
    sim.apply_to_this_process();
    testing::internal::CaptureStderr();
    const int descriptors = open_descriptor_count();
    EXPECT_EQ(audio_open(GetParam().options), -1);
    EXPECT_EQ(open_descriptor_count(), descriptors) << "a device that opened but has no mixer is closed again";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports it, once";
    EXPECT_EQ(std::string(audio_open_failure()), GetParam().failure);
}

MixerOptions named_device(const char *path)
{
    MixerOptions options;
    options.oss_device = path;
    return options;
}

// NUV_AUDIOCTL_ALSA is "none" (SimMixer), so no card is tried unless named.
INSTANTIATE_TEST_SUITE_P(
    Devices, MixerOpenTest,
    testing::Values(
        UnusableDevice{"missing", "open_errno ENOENT", {},
                       "/dev/mixer: No such file or directory (load the kernel's OSS mixer emulation, snd-mixer-oss)"},
        // Loading a module does not mend a permission: only the group is named.
        UnusableDevice{"no_permission", "open_errno EACCES", {},
                       "/dev/mixer: Permission denied (the daemon's user may not use the mixer: make it a member of "
                       "the audio group)"},
        UnusableDevice{"not_permitted", "open_errno EPERM", {},
                       "/dev/mixer: Operation not permitted (the daemon's user may not use the mixer: make it a "
                       "member of the audio group)"},
        UnusableDevice{"no_mixer_behind_node", "fail READ_DEVMASK ENXIO", {},
                       "/dev/mixer: No such device or address (load the kernel's OSS mixer emulation, snd-mixer-oss)"},
        UnusableDevice{"device_mask_refused", "fail READ_DEVMASK EIO", {},
                       "/dev/mixer: Input/output error (load the kernel's OSS mixer emulation, snd-mixer-oss)"},
        // The simulated /dev/mixer would open: a named device is the only one tried.
        UnusableDevice{"named_device_missing", "open_errno none", named_device("/dev/nuv-no-such-mixer"),
                       "/dev/nuv-no-such-mixer: No such file or directory (load the kernel's OSS mixer emulation, "
                       "snd-mixer-oss)"}),
    [](const testing::TestParamInfo<UnusableDevice> &info) { return std::string(info.param.name); });

}  // namespace
