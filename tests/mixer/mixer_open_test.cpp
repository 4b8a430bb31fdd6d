// A device the daemon cannot use: mixer_open says why and how to mend it,
// and a mixer the command line names is the only one tried.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mixer.h"
#include "sim_mixer.h"

namespace {

struct UnusableDevice {
    const char *name;
    const char *fault;    // simulator state line
    MixerOptions options;  // what the command line names
    const char *failure;  // mixer_open_failure(), word for word
};

void PrintTo(const UnusableDevice &row, std::ostream *os)
{
    *os << row.name;
}

// The layer is started over after each case: the cases share one process.
class MixerOpenTest : public testing::TestWithParam<UnusableDevice> {
protected:
    void TearDown() override { mixer_reset(); }
};

TEST_P(MixerOpenTest, UnusableDeviceIsNotOpenedAndTheFailureSaysWhyAndHowToMendIt)
{
    SimMixer sim({GetParam().fault});
    sim.apply_to_this_process();
    testing::internal::CaptureStderr();
    const int descriptors = open_descriptor_count();
    EXPECT_EQ(mixer_open(GetParam().options), -1);
    EXPECT_EQ(open_descriptor_count(), descriptors) << "a device that opened but has no mixer is closed again";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports it, once";
    EXPECT_EQ(std::string(mixer_open_failure()), GetParam().failure);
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

// A path that --mixer names and that is no mixer device: the failure says
// what it is, and the remedy is another path, not a kernel module.
struct NoMixerPath {
    const char *name;
    mode_t made;       // what the test makes at the path; 0: /dev/null itself
    const char *what;  // what the failure says the path is
};

void PrintTo(const NoMixerPath &row, std::ostream *os)
{
    *os << row.name;
}

class NoMixerPathTest : public testing::TestWithParam<NoMixerPath> {
protected:
    void TearDown() override
    {
        mixer_reset();
        if (!path_.empty() && path_ != "/dev/null")
            remove(path_.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }

    // The path, made as the row says.
    std::string make_path()
    {
        const NoMixerPath &row = GetParam();
        if (row.made == 0)
            return path_ = "/dev/null";
        char dir[] = "/tmp/nuv-mixer-open-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            return "";
        dir_ = dir;
        path_ = dir_ + "/mixer";
        const int made = S_ISDIR(row.made) ? mkdir(path_.c_str(), 0700) : mknod(path_.c_str(), row.made | 0600, 0);
        return made == 0 ? path_ : "";
    }

    std::string dir_;
    std::string path_;
};

TEST_P(NoMixerPathTest, TheFailureSaysWhatThePathIs)
{
    SimMixer sim({"open_errno none"});  // /dev/mixer would open: the named path is the only one tried
    sim.apply_to_this_process();
    const std::string path = make_path();
    ASSERT_FALSE(path.empty()) << std::strerror(errno);
    testing::internal::CaptureStderr();
    const int descriptors = open_descriptor_count();
    EXPECT_EQ(mixer_open(named_device(path.c_str())), -1);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::string(mixer_open_failure()),
              path + ": " + GetParam().what + " (name an OSS mixer device, such as /dev/mixer, with --mixer)");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NoMixerPathTest,
    testing::Values(NoMixerPath{"dev_null", 0, "a character device that is no mixer (Inappropriate ioctl for device)"},
                    NoMixerPath{"fifo", S_IFIFO, "a FIFO, not a mixer device"},
                    NoMixerPath{"directory", S_IFDIR, "a directory, not a mixer device"},
                    NoMixerPath{"regular_file", S_IFREG, "a regular file, not a mixer device"}),
    [](const testing::TestParamInfo<NoMixerPath> &info) { return std::string(info.param.name); });

}  // namespace
