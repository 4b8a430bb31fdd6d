// The one way the mixer layer ends the daemon: a device that has no mixer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "daemon.h"
#include "mixer.h"
#include "sim_mixer.h"

namespace {

TEST(MixerExitTest, NoMixerDeviceEndsTheDaemon)
{
    SimMixer sim({"fail READ_DEVMASK ENXIO"});
    sim.apply_to_this_process();
    const int pid_file = open(PID_FILE_PATH, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(pid_file, 0) << "a private /var/tmp is needed (run in the sandbox)";
    close(pid_file);
    EXPECT_EXIT(audio_get_port(), testing::ExitedWithCode(0),
                "^No mixer device available on this machine\\. Exiting\\.\\.\\.\n$");
    EXPECT_NE(access(PID_FILE_PATH, F_OK), 0) << "the pid file is removed";
}

}  // namespace
