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

TEST(Startup, UnknownArgumentsChangeNothing)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim, {}, {"-x", "--verbose", "exit"});
    EXPECT_EQ(controller.startup_announcements().size(), 4u);
    EXPECT_TRUE(daemon.running());
}

TEST(Startup, UnwritableVarTmpGivesCantCreatePidFile)
{
    ASSERT_EQ(mount(nullptr, "/var/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    auto status = daemon.wait_exit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_EQ(daemon.stdout_text(), "Can't create pid file\n");
    EXPECT_EQ(daemon.stderr_text(), "nuv_audioctl: /var/tmp/nuv_audioctl.pid: Read-only file system\n");
    EXPECT_FALSE(controller.next_announcement(500ms)) << "no control channel may have been opened";
    EXPECT_EQ(sim.log_lines(), std::vector<std::string>{}) << "the mixer was touched";
}

TEST(Startup, NothingInThePidFilesPlaceIsFollowedOrWrittenThrough)
{
    const std::string target = "/var/tmp/victim";
    { std::ofstream(target) << "precious\n"; }
    const std::string dangling = "/var/tmp/nothing-here";

    // Links, to a file or to nothing, and a directory: the daemon refuses
    // to start and changes nothing.
    const std::pair<std::string, std::string> cases[] = {
        {target, "a symbolic link stands in its place"},
        {dangling, "a symbolic link stands in its place"},
        {"", "Is a directory"},
    };
    SimMixer sim;
    for (const auto &[link_to, reason] : cases) {
        if (link_to.empty())
            ASSERT_EQ(mkdir(PID_FILE, 0755), 0);
        else
            ASSERT_EQ(symlink(link_to.c_str(), PID_FILE), 0);
        Daemon daemon(sim);
        auto status = daemon.wait_exit(10s);
        ASSERT_TRUE(status) << link_to;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
        EXPECT_EQ(daemon.stdout_text(), "Can't create pid file\n") << link_to;
        EXPECT_EQ(daemon.stderr_text(), "nuv_audioctl: /var/tmp/nuv_audioctl.pid: " + reason + "\n");
        EXPECT_TRUE(pid_file_exists()) << "what stood there is left alone";
        if (link_to.empty())
            rmdir(PID_FILE);
        else
            unlink(PID_FILE);
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious\n");
    EXPECT_NE(access(dangling.c_str(), F_OK), 0) << "nothing may be created through the link";
}
