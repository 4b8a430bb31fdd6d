// Start-up of the daemon: announcements, pid file, single instance, and
// the ways it refuses to start.
#include <fstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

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

// A mistyped option must not start the daemon, which would reset the
// mixer: one line naming it and --help, status 2, nothing touched.
TEST(Startup, UsageErrorsTouchNothing)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "unknown option '-x'"},
        {{"--verison"}, "unknown option '--verison'"},
        {{"help", "-"}, "unknown option '-'"},
        {{"--pid-file"}, "--pid-file needs a path"},
        {{"--pid-file="}, "--pid-file needs a path"},
        {{"--bad\x1b[2J"}, "unknown option '--bad\\x1b[2J'"},
        {{"--mixer"}, "--mixer needs a path"},
        {{"--mixer="}, "--mixer needs a path"},
        {{"--alsa-card"}, "--alsa-card needs a card name"},
        {{"--alsa-card="}, "--alsa-card needs a card name"},
        {{"--no-watchdogs"}, "unknown option '--no-watchdogs'"},
        {{"--keep-levels=1"}, "unknown option '--keep-levels=1'"},
    };
    SimMixer sim;
    Controller controller;
    for (const auto &[args, what] : cases) {
        Daemon daemon(sim, {}, args);
        const auto status = daemon.wait_exit(5s);
        ASSERT_TRUE(status) << what;
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << what;
        EXPECT_EQ(daemon.stderr_text(), "nuv_audioctl: " + what + " (see nuv_audioctl --help)\n");
        EXPECT_EQ(daemon.stdout_text(), "");
    }
    EXPECT_FALSE(pid_file_exists());
    EXPECT_EQ(sim.log_lines(), std::vector<std::string>{}) << "the mixer was touched";
    EXPECT_FALSE(controller.next_announcement(300ms)) << "the control channel was opened";
}

// Words that are no options stay ignored, for callers that pass them, and
// one line says so.
TEST(Startup, WordsThatAreNoOptionsAreIgnoredWithOneLine)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim, {}, {"help", "exit"});
    EXPECT_EQ(controller.startup_announcements().size(), 4u);
    EXPECT_TRUE(daemon.running());
    EXPECT_EQ(daemon_errors(daemon),
              "nuv_audioctl: ignoring 'help' 'exit': the daemon takes options only (see --help)\n");
}

// Standard error a pipe whose reader has gone: the daemon's first line
// (here the take-over of a stale pid file) is lost, and the daemon runs.
TEST(Startup, StandardErrorWithoutAReaderDoesNotEndTheDaemon)
{
    { std::ofstream(PID_FILE) << "4242\n"; }
    SimMixer sim;
    Controller controller;
    // bash opens the pipe, waits until its reader has ended, then becomes the daemon.
    Daemon daemon(sim, {}, {},
                  {"/bin/bash", "-c", "exec 2> >(exec true); wait $!; exec \"$@\"", "bash"});
    EXPECT_EQ(controller.startup_announcements().size(), 4u);
    EXPECT_TRUE(daemon.running());
    daemon.send_signal(SIGTERM);
    const auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(pid_file_exists());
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
        {"", "is not a regular file"},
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
