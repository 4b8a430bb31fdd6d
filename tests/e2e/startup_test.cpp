// Start-up of the daemon: announcements, pid file, single instance, and
// the ways it refuses to start.
#include <fstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

std::string read_pid_file()
{
    std::ifstream in(PID_FILE);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(RunningDaemon, AnnouncesPortsAndLevelsInOrderAndWritesItsPid)
{
    EXPECT_EQ(startup_, (std::vector<std::string>{
                            "*/au_ctrl/* play(port) headphone",
                            "*/au_ctrl/* record(port) microphone",
                            "*/au_ctrl/* record(gain) 0",
                            "*/au_ctrl/* play(gain) 30",
                        }));
    EXPECT_EQ(read_pid_file(), std::to_string(daemon_->pid()) + "\n");
    struct stat st;
    ASSERT_EQ(stat(PID_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u) << "pid file must not be writable by others";
    // The start-up settings reached the device.
    EXPECT_EQ(wait_sim(sim_, "recsrc", "0x80"), "0x80");
    EXPECT_EQ(wait_sim(sim_, "mic", "0x0000"), "0x0000");
    EXPECT_EQ(wait_sim(sim_, "pcm", "0x1e1e"), "0x1e1e");
}

TEST(Startup, ArgumentsChangeNothing)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim, {}, {"-x", "--help", "exit"});
    EXPECT_EQ(controller.startup_announcements().size(), 4u);
    EXPECT_TRUE(daemon.running());
}

TEST(Startup, SecondCopyAppliesStartupSettingsAndLeaves)
{
    SimMixer sim;
    Controller controller;
    Daemon first(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    controller.command("set play(gain) 70");
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 70", 5s));
    // The publisher's echo: its snapshot now holds 70.
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 70", 5s));

    Daemon second(sim);
    auto status = second.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(second.stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    EXPECT_EQ(read_pid_file(), std::to_string(first.pid()) + "\n");
    // The second copy reset the volume to 30; the first announces it.
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 30", 5s));
    EXPECT_TRUE(first.running());
}

TEST(Startup, StalePidFileBlocksEveryStart)
{
    { std::ofstream(PID_FILE) << "12345\n"; }
    SimMixer sim;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Daemon daemon(sim);
        auto status = daemon.wait_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_EQ(daemon.stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    }
    EXPECT_EQ(read_pid_file(), "12345\n");
}

TEST(Startup, UnwritableVarTmpGivesCantCreatePidFile)
{
    ASSERT_EQ(mount(nullptr, "/var/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    auto status = daemon.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(daemon.stdout_text(), "Can't create pid file\n");
    EXPECT_FALSE(controller.next_announcement(500ms)) << "no control channel may have been opened";
}

TEST(Startup, PlantedSymlinkIsNeverWrittenThrough)
{
    const std::string target = "/var/tmp/victim";
    { std::ofstream(target) << "precious\n"; }
    const std::string dangling = "/var/tmp/nothing-here";

    // A link to a file counts as a running copy; a dangling one is not
    // followed when the pid file is created.
    const std::pair<std::string, std::string> cases[] = {
        {target, "Another copy of nuv_audioctl seems to run\n"},
        {dangling, "Can't create pid file\n"},
    };
    SimMixer sim;
    for (const auto &[link_to, message] : cases) {
        unlink(PID_FILE);
        ASSERT_EQ(symlink(link_to.c_str(), PID_FILE), 0);
        Daemon daemon(sim);
        auto status = daemon.wait_exit(10s);
        ASSERT_TRUE(status) << link_to;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_EQ(daemon.stdout_text(), message) << link_to;
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
    EXPECT_NE(access(dangling.c_str(), F_OK), 0) << "nothing may be created through the link";
}

TEST(Startup, ControlChannelThatCannotBeSetUpLeavesDaemonIdleUntilSignal)
{
    // Without a multicast route the group cannot be joined.
    ASSERT_EQ(system("ip route del 224.0.0.0/4"), 0);
    SimMixer sim;
    Daemon daemon(sim);
    ASSERT_TRUE(daemon.wait_stderr(" failed could not join multicast", 10s)) << daemon.stderr_text();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(daemon.running());
    EXPECT_TRUE(pid_file_exists());
    daemon.send_signal(SIGTERM);
    auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(pid_file_exists());
}

TEST(Startup, MixerWithoutDeviceEndsDaemonAndRemovesPidFile)
{
    { std::ofstream(PID_FILE) << "1\n"; }
    SimMixer sim({"fail READ_DEVMASK ENXIO"});
    Daemon daemon(sim);
    auto status = daemon.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(daemon.stderr_text(), "No mixer device available on this machine. Exiting...\n");
    EXPECT_FALSE(pid_file_exists());
}
