// The pid file as the running daemon sees it: what it adopts, what it
// refuses, who it says holds the file, and the check that the file it
// locked is still the one the path names. Each case runs in a sandbox of its
// own (a private /var/tmp), on a simulated mixer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon.h"
#include "launch.h"

namespace {

constexpr const char *PID_FILE = "/var/tmp/nuv_audioctl.pid";

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

bool exited_with(const std::optional<int> &status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// A daemon that must refuse to start: status 1, "Can't create pid file",
// and the mixer and the control group untouched.
void expect_refused_untouched(Daemon &daemon, const SimMixer &sim, const Controller &controller,
                              const std::string &why)
{
    EXPECT_TRUE(exited_with(daemon.wait_exit(10s), 1)) << why << "\n" << daemon.stderr_text();
    EXPECT_EQ(daemon.stdout_text(), "Can't create pid file\n") << why;
    EXPECT_EQ(daemon.stderr_text(), std::string("nuv_audioctl: ") + PID_FILE + ": " + why + "\n");
    EXPECT_EQ(sim.log_lines(), std::vector<std::string>{}) << "the mixer was touched";
    EXPECT_FALSE(controller.next_announcement(300ms)) << "the control channel was opened";
}

}  // namespace

// A stale file holding a longer pid than the new one: the whole content is
// replaced, so `kill $(cat ...)` names the running copy alone.
TEST(PidFile, LongerStalePidIsReplacedWhole)
{
    write_file(PID_FILE, "2147483647\n");
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    EXPECT_EQ(read_file(PID_FILE), std::to_string(daemon.pid()) + "\n");
    EXPECT_EQ(daemon_errors(daemon),
              "nuv_audioctl: taking over the pid file of a copy that no longer runs (2147483647)\n");
}

// What a stale file held is never shown: the take-over line quotes a pid
// or says there was none.
TEST(PidFile, TakeOverLineQuotesAPidNeverTheFilesBytes)
{
    const std::string no_pid = "nuv_audioctl: taking over a stale pid file that held no pid\n";
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b]0;owned\x07\x1b[2J31337\n", no_pid},
        {"4242\n\x1b[31mred", no_pid},
        {"4242\r\n", no_pid},
        {"-4242\n", no_pid},
        {"99999999999\n", no_pid},
        {"4242", "nuv_audioctl: taking over the pid file of a copy that no longer runs (4242)\n"},
    };
    SimMixer sim;
    Controller controller;
    for (const auto &[old_text, line] : cases) {
        write_file(PID_FILE, old_text);
        Daemon daemon(sim);
        ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
        EXPECT_EQ(daemon_errors(daemon), line) << testing::PrintToString(old_text);
        EXPECT_EQ(read_file(PID_FILE), std::to_string(daemon.pid()) + "\n");
        daemon.send_signal(SIGTERM);
        ASSERT_TRUE(exited_with(daemon.wait_exit(5s), 0));
    }
}

// Plants something at the pid file's path (false when this machine cannot)
// and checks that a daemon refuses it for the reason given, leaving it, and
// any file it names, as it was.
void check_never_adopted(const std::function<bool()> &plant, const std::string &why)
{
    const std::string victim = "/var/tmp/victim";
    write_file(victim, "precious\n", 0600);
    ASSERT_TRUE(plant()) << strerror(errno);
    struct stat before;
    ASSERT_EQ(lstat(PID_FILE, &before), 0);
    const std::string text_before = S_ISREG(before.st_mode) ? read_file(PID_FILE) : "";
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    expect_refused_untouched(daemon, sim, controller, why);
    struct stat after;
    ASSERT_EQ(lstat(PID_FILE, &after), 0) << "what stood there is left";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(read_file(PID_FILE), text_before);
    }
    EXPECT_EQ(read_file(victim), "precious\n");
    struct stat victim_st;
    ASSERT_EQ(stat(victim.c_str(), &victim_st), 0);
    EXPECT_EQ(victim_st.st_mode & 07777, 0600u);
    unlink(PID_FILE);
    unlink(victim.c_str());
}

// /var/tmp is everyone's: what stands at the path is adopted only when it
// is a regular file with no other name.
TEST(PidFile, SecondNameOfAFileOrAPipeIsNeverAdopted)
{
    const std::pair<std::function<bool()>, std::string> cases[] = {
        {[] { return link("/var/tmp/victim", PID_FILE) == 0; },
         "it has 2 names (a hard link to another file?); remove it if no copy runs"},
        {[] { return mkfifo(PID_FILE, 0644) == 0; }, "not a regular file; remove it if no copy runs"},
    };
    for (const auto &[plant, why] : cases) {
        SCOPED_TRACE(why);
        check_never_adopted(plant, why);
    }
}

// A file another user made there could be rewritten by that user at any
// time (to "1", say): never adopted, even by root.
TEST(PidFile, AnotherUsersFileIsNeverAdopted)
{
    write_file(PID_FILE, "1\n");
    if (chown(PID_FILE, 4321, 4321) != 0)
        GTEST_SKIP() << "cannot give a file to another user here (" << strerror(errno)
                     << "): a user namespace maps one user only; run the tests as root";
    unlink(PID_FILE);
    check_never_adopted(
        [] {
            write_file(PID_FILE, "1\n");
            return chown(PID_FILE, 4321, 4321) == 0;
        },
        "it belongs to another user (uid 4321); remove it if no copy runs");
}

// Any local user can lock a file in /var/tmp: a lock that no copy of the
// daemon holds is named, with its holder, and refused with status 1, never
// taken for a running copy.
TEST(PidFile, LockHeldByAnotherProgramIsNamedAndRefused)
{
    if (access("/usr/bin/flock", X_OK) != 0)
        GTEST_SKIP() << "flock (util-linux) is not installed";
    write_file(PID_FILE, "1\n");  // the holder wrote init's pid
    launch_options holder_options;
    holder_options.argv = {"/usr/bin/flock", PID_FILE, "sleep", "60"};
    holder_options.own_group = true;  // its sleep inherits the lock: both are ended
    const pid_t holder = launch_child(holder_options);
    ASSERT_GT(holder, 0);
    // The lock is taken once /proc/locks shows it.
    const auto locked = [&] {
        return read_file("/proc/locks").find(" " + std::to_string(holder) + " ") != std::string::npos;
    };
    for (int i = 0; i < 1000 && !locked(); ++i)
        usleep(10 * 1000);
    ASSERT_TRUE(locked()) << "flock did not take its lock within 10 s";

    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    expect_refused_untouched(daemon, sim, controller,
                             "locked by another program (pid " + std::to_string(holder) +
                                 ", flock), not by a copy of nuv_audioctl");
    EXPECT_EQ(read_file(PID_FILE), "1\n");
    kill(-holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

// A copy that opened the pid file just as its holder removed it, and locks
// it only after a third copy made and locked a new one, must see that the
// file it locked is gone and defer to the third copy.
TEST(PidFile, LockOnAFileRemovedBeforeTheClaimCompletesIsNotTrusted)
{
    char dir[] = "/tmp/nuv-pid-swap.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string swap_dir = dir;
    SimMixer sim;
    Controller controller;
    std::string preload = sim.environment()[0] + " " + PID_FILE_SWAP_SHIM;
    Daemon late(sim, {preload, std::string("NUV_TEST_SWAP_PID_FILE=") + PID_FILE,
                      "NUV_TEST_SWAP_DIR=" + swap_dir});
    for (int i = 0; i < 1000 && access((swap_dir + "/removed").c_str(), F_OK) != 0; ++i)
        usleep(10 * 1000);
    ASSERT_EQ(access((swap_dir + "/removed").c_str(), F_OK), 0) << late.stderr_text();

    Daemon third(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << third.stderr_text();
    write_file(swap_dir + "/go", "");

    EXPECT_TRUE(exited_with(late.wait_exit(10s), 0)) << "two copies run\n" << late.stderr_text();
    EXPECT_EQ(late.stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    EXPECT_EQ(read_file(PID_FILE), std::to_string(third.pid()) + "\n");
    EXPECT_TRUE(third.running());
    unlink((swap_dir + "/removed").c_str());
    unlink((swap_dir + "/go").c_str());
    rmdir(dir);
}

// The running copy is told apart from any other holder: with the file
// elsewhere (--pid-file), a second copy started alike is "Another copy",
// and the first removes its file as it ends.
TEST(PidFile, FileNamedOnTheCommandLineGuardsAndIsRemovedOnExit)
{
    ASSERT_EQ(mkdir("/var/tmp/run", 0755), 0);
    const std::string path = "/var/tmp/run/audio.pid";
    SimMixer sim;
    Controller controller;
    Daemon first(sim, {}, {"--pid-file", path});
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << first.stderr_text();
    EXPECT_EQ(read_file(path), std::to_string(first.pid()) + "\n");
    EXPECT_NE(access(PID_FILE, F_OK), 0) << "the default path was used too";

    Daemon second(sim, {}, {"--pid-file=" + path});
    EXPECT_TRUE(exited_with(second.wait_exit(10s), 0));
    EXPECT_EQ(second.stdout_text(), "Another copy of nuv_audioctl seems to run\n");

    controller.command("exit");
    EXPECT_TRUE(exited_with(first.wait_exit(5s), 0)) << first.stderr_text();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "exit leaves the pid file";
    EXPECT_EQ(daemon_errors(first), "");
}

// A copy run by another user holds a file this user can read but not
// write: the lock still tells that a copy runs, so a start by anyone else,
// root or a third user, is "Another copy" and touches nothing.
TEST(PidFile, CopyOfAnotherUserIsAnotherCopyForEveryone)
{
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    write_file("/var/tmp/probe", "");
    const bool can_switch_user = chown("/var/tmp/probe", 4321, 4321) == 0;
    unlink("/var/tmp/probe");
    if (!can_switch_user)
        GTEST_SKIP() << "cannot run a process as another user here: a user namespace maps one "
                        "user only; run the tests as root";
    SimMixer sim;
    // The other users' copies use the same simulated mixer.
    const std::string sim_dir = sim.state_path().substr(0, sim.state_path().rfind('/'));
    chmod(sim_dir.c_str(), 0777);
    chmod(sim.state_path().c_str(), 0666);
    chmod(sim.log_path().c_str(), 0666);
    const auto as_user = [](int uid) {
        return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid), "--clear-groups", "--"};
    };
    Controller controller;
    Daemon first(sim, {}, {}, as_user(4321));
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << first.stderr_text();
    sim.clear_log();
    for (const int uid : {0, 4322}) {
        Daemon later(sim, {}, {}, uid == 0 ? std::vector<std::string>{} : as_user(uid));
        EXPECT_TRUE(exited_with(later.wait_exit(10s), 0)) << "uid " << uid << ": " << later.stderr_text();
        EXPECT_EQ(later.stdout_text(), "Another copy of nuv_audioctl seems to run\n") << "uid " << uid;
        EXPECT_EQ(later.stderr_text(), "") << "uid " << uid;
    }
    EXPECT_EQ(read_file(PID_FILE), std::to_string(first.pid()) + "\n");
    EXPECT_EQ(sim.log_lines(), std::vector<std::string>{}) << "a refused copy touched the mixer";
    EXPECT_TRUE(first.running());
}
