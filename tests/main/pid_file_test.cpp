// The pid file as the running daemon sees it: what it adopts, what it
// refuses, who it says holds the file, and the check that the file it
// locked is still the one the path names. Each case runs in a sandbox of its
// own (a private /var/tmp), on a simulated mixer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/file.h>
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

// A file at the path is adopted only when it is empty or holds a pid (a
// copy killed before or after it wrote its own); anything else may be
// someone's file given by mistake: refused, kept as it was, never quoted.
TEST(PidFile, AdoptedOnlyWhenEmptyOrHoldingAPid)
{
    const std::string took_4242 = "nuv_audioctl: taking over the pid file of a copy that no longer runs (4242)\n";
    const std::string text = "holds text that is no pid";
    const std::string data = "holds data that is no pid";
    struct adoption_case {
        std::string content;  // what the file holds before the start
        std::string outcome;  // the take-over line when adopted, the reason when refused
        bool adopted;
    };
    const adoption_case cases[] = {
        {"", "", true},
        {"4242\n", took_4242, true},
        {"4242", took_4242, true},
        {"127.0.0.1 localhost\n", text, false},
        {"4242\nnuv_audioctl\n", text, false},
        {"4242\r\n", text, false},
        {"4242\r", text, false},
        {"4242 ", text, false},
        {"-4242\n", text, false},
        {"99999999999\n", text, false},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), data, false},
        {"\x1b]0;owned\x07\x1b[2J31337\n", data, false},
    };
    SimMixer sim;
    Controller controller;
    for (const adoption_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        write_file(PID_FILE, c.content);
        sim.clear_log();
        Daemon daemon(sim);
        if (c.adopted) {
            ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
            EXPECT_EQ(daemon_errors(daemon), c.outcome);
            EXPECT_EQ(read_file(PID_FILE), std::to_string(daemon.pid()) + "\n");
            daemon.send_signal(SIGTERM);
            ASSERT_TRUE(exited_with(daemon.wait_exit(5s), 0));
            EXPECT_NE(access(PID_FILE, F_OK), 0) << "an adopted file is the daemon's to remove";
        } else {
            expect_refused_untouched(daemon, sim, controller, c.outcome);
            EXPECT_EQ(read_file(PID_FILE), c.content) << "a refused file is left as it was";
            unlink(PID_FILE);
        }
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
        {[] { return mkfifo(PID_FILE, 0644) == 0; }, "is not a regular file; remove it if no copy runs"},
    };
    for (const auto &[plant, why] : cases) {
        SCOPED_TRACE(why);
        check_never_adopted(plant, why);
    }
}

// A file another user made there could be rewritten by that user at any
// time (to "1", say): never adopted, even by root. A link another user made
// is told as a link, in a folder that is everyone's (sticky, where the
// kernel refuses to follow another user's links).
TEST(PidFile, AnotherUsersFileOrLinkIsNeverAdopted)
{
    write_file(PID_FILE, "1\n");
    if (chown(PID_FILE, 4321, 4321) != 0)
        GTEST_SKIP() << "cannot give a file to another user here (" << strerror(errno)
                     << "): a user namespace maps one user only; run the tests as root";
    unlink(PID_FILE);
    ASSERT_EQ(chmod("/var/tmp", 01777), 0) << strerror(errno);
    const std::pair<std::function<bool()>, std::string> cases[] = {
        {[] {
             write_file(PID_FILE, "1\n");
             return chown(PID_FILE, 4321, 4321) == 0;
         },
         "it belongs to another user (uid 4321); remove it if no copy runs"},
        {[] { return symlink("/var/tmp/victim", PID_FILE) == 0 && lchown(PID_FILE, 4321, 4321) == 0; },
         "a symbolic link stands in its place"},
    };
    for (const auto &[plant, why] : cases) {
        SCOPED_TRACE(why);
        check_never_adopted(plant, why);
    }
}

// Devices and the kernel's own files are never opened for writing or
// adopted, and nobody is told to remove them.
TEST(PidFile, DeviceOrKernelFileIsNotARegularFile)
{
    SimMixer sim;
    Controller controller;
    for (const std::string path : {"/dev/null", "/proc/version", "/var/tmp"}) {
        SCOPED_TRACE(path);
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        Daemon daemon(sim, {}, {"--pid-file", path});
        EXPECT_TRUE(exited_with(daemon.wait_exit(10s), 1)) << daemon.stderr_text();
        EXPECT_EQ(daemon.stdout_text(), "Can't create pid file\n");
        EXPECT_EQ(daemon.stderr_text(), "nuv_audioctl: " + path + ": is not a regular file\n");
        EXPECT_EQ(sim.log_lines(), std::vector<std::string>{}) << "the mixer was touched";
        EXPECT_FALSE(controller.next_announcement(300ms)) << "the control channel was opened";
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
    }
    EXPECT_EQ(read_file("/proc/version").find("nuv_audioctl"), std::string::npos);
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
// write: the lock still tells that a process holds it. Root can read that
// process's executable and so proves it a copy: "Another copy", status 0.
// A third user cannot read it, so nothing proves it a copy: it is named by
// its pid and the start refused, status 1. Neither touches the mixer, which
// the running copy goes on reading once a second: what only a new copy
// would ask (opening the device, its start-up settings) tells them apart.
TEST(PidFile, CopyOfAnotherUserIsAnotherCopyForRootAndNamedForOthers)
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
    const std::string held = sim.get("pcm") + " " + sim.get("mic") + " " + sim.get("recsrc");
    sim.clear_log();

    Daemon root(sim);
    EXPECT_TRUE(exited_with(root.wait_exit(10s), 0)) << root.stderr_text();
    EXPECT_EQ(root.stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    EXPECT_EQ(root.stderr_text(), std::string("nuv_audioctl: ") + PID_FILE + " is held by another copy, pid " +
                                      std::to_string(first.pid()) + "\n");

    Daemon third(sim, {}, {}, as_user(4322));
    EXPECT_TRUE(exited_with(third.wait_exit(10s), 1)) << third.stderr_text();
    EXPECT_EQ(third.stdout_text(), "Can't create pid file\n");
    EXPECT_EQ(third.stderr_text(), std::string("nuv_audioctl: ") + PID_FILE + ": locked by pid " +
                                       std::to_string(first.pid()) +
                                       ", whose program this user cannot read: not known to be a copy of "
                                       "nuv_audioctl\n");

    EXPECT_EQ(read_file(PID_FILE), std::to_string(first.pid()) + "\n");
    for (const std::string &line : sim.log_lines())
        for (const char *only_a_new_copy : {"OPEN", "WRITE_"})
            EXPECT_NE(line.rfind(only_a_new_copy, 0), 0u) << "a refused copy touched the mixer: " << line;
    EXPECT_EQ(sim.get("pcm") + " " + sim.get("mic") + " " + sim.get("recsrc"), held);
    EXPECT_TRUE(first.running());
}

// Starts a copy of sleep named nuv_audioctl that holds a lock on the pid
// file, as the user given (-1: this one); its pid once /proc/locks shows
// the lock, or -1.
pid_t hold_lock_named_like_the_daemon(int uid)
{
    mkdir("/var/tmp/impostor", 0755);
    const std::string program = "/var/tmp/impostor/nuv_audioctl";
    write_file(program, read_file("/bin/sleep"), 0755);
    const pid_t child = fork();
    if (child == 0) {
        if (uid >= 0 && (setgid(uid) < 0 || setuid(uid) < 0))
            _exit(126);
        const int fd = open(PID_FILE, O_RDONLY);  // no close-on-exec: the program keeps the lock
        if (fd < 0 || flock(fd, LOCK_EX) < 0)
            _exit(126);
        execl(program.c_str(), "nuv_audioctl", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    const std::string holder = " " + std::to_string(child) + " ";
    for (int i = 0; i < 1000 && child > 0; ++i) {
        if (read_file("/proc/locks").find(holder) != std::string::npos && read_file("/proc/" + std::to_string(child) + "/comm") == "nuv_audioctl\n")
            return child;
        usleep(10 * 1000);
    }
    return -1;
}

// A process is a copy only by its executable: one that merely has the
// daemon's name and holds the pid file's lock is named by its pid and the
// start refused with status 1, never "Another copy"; when the starting
// user cannot read its executable (another user's), by its pid alone.
TEST(PidFile, ProcessNamedLikeTheDaemonIsNoCopy)
{
    write_file("/var/tmp/probe", "");
    const bool can_switch_user = chown("/var/tmp/probe", 4321, 4321) == 0;
    unlink("/var/tmp/probe");
    struct impostor_case {
        int holder_uid;  // -1: this user
        int daemon_uid;  // -1: this user
        std::string why_after_pid;
    };
    const impostor_case cases[] = {
        {-1, -1, ", nuv_audioctl), not by a copy of nuv_audioctl"},
        {4321, 4322, ", whose program this user cannot read: not known to be a copy of nuv_audioctl"},
    };
    SimMixer sim;
    // A daemon of another user starts on the same simulated mixer.
    const std::string sim_dir = sim.state_path().substr(0, sim.state_path().rfind('/'));
    chmod(sim_dir.c_str(), 0777);
    chmod(sim.state_path().c_str(), 0666);
    chmod(sim.log_path().c_str(), 0666);
    Controller controller;
    for (const impostor_case &c : cases) {
        if (c.holder_uid >= 0 && !can_switch_user)
            continue;  // needs root: a user namespace maps one user only
        SCOPED_TRACE(c.why_after_pid);
        write_file(PID_FILE, "1\n");
        const pid_t impostor = hold_lock_named_like_the_daemon(c.holder_uid);
        ASSERT_GT(impostor, 0) << "the impostor did not take its lock within 10 s";
        std::vector<std::string> launcher;
        if (c.daemon_uid >= 0)
            launcher = {"/usr/bin/setpriv", "--reuid=" + std::to_string(c.daemon_uid),
                        "--regid=" + std::to_string(c.daemon_uid), "--clear-groups", "--"};
        Daemon daemon(sim, {}, {}, launcher);
        const std::string pid = std::to_string(impostor);
        expect_refused_untouched(daemon, sim, controller,
                                 c.holder_uid < 0 ? "locked by another program (pid " + pid + c.why_after_pid
                                                  : "locked by pid " + pid + c.why_after_pid);
        EXPECT_EQ(read_file(PID_FILE), "1\n");
        kill(impostor, SIGKILL);
        waitpid(impostor, nullptr, 0);
        unlink(PID_FILE);
    }
}
