// The daemon's life as one copy among others: who owns the pid file, what a
// refused or failing start leaves behind, descriptors, and sharing the
// control port with clients written elsewhere.
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <grp.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "both_mixers.h"
#include "e2e.h"
#include "nuv_version.h"

namespace {

// The daemon's descriptors above standard error that lack close-on-exec,
// as "FD -> TARGET"; the simulator's own files (under its folder) aside.
std::vector<std::string> inheritable_descriptors(pid_t pid, const std::string &sim_dir)
{
    std::vector<std::string> found;
    const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(fd_dir.c_str());
    if (dir == nullptr)
        return {"cannot read " + fd_dir};
    while (dirent *entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd <= 2)
            continue;
        char target[512] = {};
        if (readlink((fd_dir + "/" + entry->d_name).c_str(), target, sizeof target - 1) < 0)
            continue;  // closed meanwhile
        if (std::string(target).rfind(sim_dir, 0) == 0)
            continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        std::string key, flags;
        while (info >> key >> flags && key != "flags:") {
        }
        if (!(std::stoul(flags, nullptr, 8) & O_CLOEXEC))
            found.push_back(std::string(entry->d_name) + " -> " + target);
    }
    closedir(dir);
    return found;
}

}  // namespace

TEST(Lifecycle, RefusedSecondCopyLeavesTheMixerAndThePidFileAlone)
{
    SimMixer sim;
    Controller controller;
    Daemon first(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    controller.command("set play(gain) 70");
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 70", 5s));
    ASSERT_EQ(wait_sim(sim, "pcm", "0x4646"), "0x4646");
    sim.clear_log();

    Daemon second(sim);
    EXPECT_TRUE(exited_with(second.wait_exit(10s), 0));
    EXPECT_EQ(second.stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    EXPECT_EQ(second.stderr_text(), "nuv_audioctl: " + std::string(PID_FILE) + " is held by another copy, pid " +
                                        std::to_string(first.pid()) + "\n");
    EXPECT_EQ(read_pid_file(), std::to_string(first.pid()) + "\n");
    // Two publisher ticks: nothing changed, so nothing is announced.
    for (const std::string &a : controller.announcements_for(2500ms))
        EXPECT_EQ(a.find("play(gain) 30"), std::string::npos) << a;
    EXPECT_EQ(sim.get("pcm"), "0x4646");
    // The running copy makes no such requests by now: these are a new
    // copy's opening and start-up settings.
    for (const std::string &line : sim.log_lines())
        for (const char *start_up : {"OPEN", "WRITE_RECSRC", "WRITE_MIC"})
            EXPECT_NE(line.rfind(start_up, 0), 0u) << "the refused copy touched the mixer: " << line;
    EXPECT_TRUE(first.running());
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The abstract socket names the daemon holds ("nuv_audioctl ..."), as
// /proc/net/unix shows them in this network namespace.
std::vector<std::string> mixer_claims()
{
    std::vector<std::string> names;
    std::istringstream table(read_file("/proc/net/unix"));
    for (std::string line; std::getline(table, line);)
        if (const size_t at = line.find(" @nuv_audioctl "); at != std::string::npos)
            names.push_back(line.substr(at + 2));
    return names;
}

// The name a copy holds on the mixer, learnt from a copy started and ended
// by "exit"; the kernel has released it since.
std::string claim_of_a_copy_that_ended(TestMixer &mixer, Controller &controller, std::optional<Daemon> &daemon)
{
    mixer.start(daemon);
    EXPECT_EQ(controller.startup_announcements().size(), 4u) << daemon->stderr_text();
    const std::vector<std::string> claims = mixer_claims();
    EXPECT_EQ(claims.size(), 1u);
    controller.command("exit");
    EXPECT_TRUE(exited_with(daemon->wait_exit(5s), 0));
    EXPECT_EQ(mixer_claims(), std::vector<std::string>{}) << "the kernel releases the claim";
    return claims.empty() ? std::string() : claims[0];
}

// One copy per mixer, whatever the pid file: the service (pid file in
// /run) beside a start by hand, or two starts with --pid-file.
class OneCopyPerMixer : public ::testing::TestWithParam<MixerKind> {};

// A second daemon on the same mixer with a pid file of its own refuses to
// start and names the running copy; its pid file goes, the mixer keeps
// what the running copy set, and each command is applied and announced once.
TEST_P(OneCopyPerMixer, SecondCopyWithAnotherPidFileIsRefused)
{
    TestMixer mixer(GetParam());
    Controller controller;
    std::optional<Daemon> first, second;
    mixer.start(first, {}, {"--pid-file", "/var/tmp/a.pid"});
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << first->stderr_text();
    controller.command("set play(gain) 70");
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 70", 5s));
    controller.command("set record(gain) 40");
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* record(gain) 40", 5s));
    ASSERT_TRUE(mixer.wait_level("pcm", 70)) << mixer.held();
    ASSERT_TRUE(mixer.wait_level("mic", 40)) << mixer.held();

    mixer.start(second, {}, {"--pid-file", "/var/tmp/b.pid"});
    EXPECT_TRUE(exited_with(second->wait_exit(10s), 0)) << second->stderr_text();
    EXPECT_EQ(second->stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    const std::string said = daemon_errors(*second);
    EXPECT_NE(said.find(") is in use by another copy, pid " + std::to_string(first->pid()) + "\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(count_of(said, "\n"), 1) << said;
    EXPECT_NE(access("/var/tmp/b.pid", F_OK), 0) << "the refused copy left its pid file";
    EXPECT_EQ(read_file("/var/tmp/a.pid"), std::to_string(first->pid()) + "\n");
    EXPECT_TRUE(mixer.holds_level("pcm", 70)) << mixer.held();
    EXPECT_TRUE(mixer.holds_level("mic", 40)) << mixer.held();
    EXPECT_EQ(mixer.source(), "microphone");

    controller.command("set play(gain) 55");
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 55", 5s));
    for (const std::string &a : controller.announcements_for(1500ms))
        EXPECT_NE(a, "*/au_ctrl/* play(gain) 55") << "one command, one announcement";
    EXPECT_TRUE(mixer.holds_level("pcm", 55)) << mixer.held();
    EXPECT_TRUE(first->running());
    EXPECT_EQ(mixer_claims().size(), 1u);
}

// The mixer's claim held by a program that is no copy (this test, binding
// the name a copy held): named with its pid, status 1, the mixer untouched
// and no pid file left.
TEST_P(OneCopyPerMixer, ClaimHeldByAnotherProgramIsNamedAndRefused)
{
    TestMixer mixer(GetParam());
    Controller controller;
    std::optional<Daemon> daemon;
    std::string claim;
    ASSERT_NO_FATAL_FAILURE(claim = claim_of_a_copy_that_ended(mixer, controller, daemon));
    const std::vector<std::string> claims{claim};

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    claims[0].copy(address.sun_path + 1, sizeof address.sun_path - 1);
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + claims[0].size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), length), 0) << strerror(errno);
    ASSERT_EQ(listen(fd, 4), 0);
    mixer.set_level("pcm", 64);

    mixer.start(daemon);
    EXPECT_TRUE(exited_with(daemon->wait_exit(10s), 1)) << daemon->stderr_text();
    EXPECT_EQ(daemon->stdout_text(), "");
    const std::string said = daemon_errors(*daemon);
    EXPECT_NE(said.find(") is claimed by another program (pid " + std::to_string(getpid()) + ", "),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("), not by a copy of nuv_audioctl\n"), std::string::npos) << said;
    EXPECT_FALSE(pid_file_exists());
    EXPECT_TRUE(mixer.holds_level("pcm", 64)) << mixer.held();
    EXPECT_FALSE(controller.next_announcement(300ms)) << "the control channel was opened";
    close(fd);
}

// How a squatter holds the name the daemon claims.
enum class Squat {
    listens,         // binds and listens: the kernel names its pid and user
    binds,           // binds only: nobody answers
    runs_the_daemon, // listens, then runs this daemon's executable (its --help
                     // blocked on a full pipe), which then holds the name
};

// Fills a pipe to the brim, so that a write to it waits for ever.
bool fill_pipe(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return false;
    static const char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    return errno == EAGAIN && fcntl(fd, F_SETFL, flags) == 0;
}

// The executable a process runs, "" when it cannot be read.
std::string executable_of(pid_t pid)
{
    char target[PATH_MAX] = {};
    return readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1) > 0 ? target
                                                                                                       : "";
}

// A process of another user, who may not use the mixer, holding the name
// the daemon claims as "nobody"; its pid, or -1.
pid_t squat_claim(const std::string &name, Squat how)
{
    int ready[2];
    if (pipe(ready) < 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);  // inherited by the daemon's executable
        int full[2];
        const bool held = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && fd >= 0 &&
                          bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 &&
                          (how == Squat::binds || listen(fd, 4) == 0) &&
                          (how != Squat::runs_the_daemon || (pipe(full) == 0 && fill_pipe(full[1]) &&
                                                             dup2(full[1], STDOUT_FILENO) == STDOUT_FILENO));
        if (!held || write(ready[1], "x", 1) != 1)
            _exit(1);
        if (how == Squat::runs_the_daemon)
            execl(NUV_DAEMON_BINARY, "nuv_audioctl", "--help", static_cast<char *>(nullptr));
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    bool held = child > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    for (int waited = 0; held && how == Squat::runs_the_daemon && waited < 200; ++waited) {
        char *real = realpath(NUV_DAEMON_BINARY, nullptr);
        const bool running = real != nullptr && executable_of(child) == real;
        free(real);
        if (running)
            break;
        held = waited < 199;
        usleep(10000);
    }
    if (child > 0 && !held) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    return held ? child : -1;
}

// The mixer's claim taken first by a user who may not use the mixer
// (nobody: the simulated mixer's file is root's, mode 0644; the simulated
// card is this user's own configuration) never keeps the daemon from
// starting: said once, and the daemon runs and answers; whether the squatter
// listens (its pid is then named), only binds, or runs the daemon's own
// executable (which proves nothing of its user).
TEST_P(OneCopyPerMixer, ClaimTakenByAUserWhoMayNotUseTheMixerIsLeftAside)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the squatter as nobody";
    TestMixer mixer(GetParam());
    Controller controller;
    std::optional<Daemon> daemon;
    std::string claim;
    ASSERT_NO_FATAL_FAILURE(claim = claim_of_a_copy_that_ended(mixer, controller, daemon));

    for (const Squat how : {Squat::listens, Squat::binds, Squat::runs_the_daemon}) {
        SCOPED_TRACE(how == Squat::listens ? "the squatter listens"
                     : how == Squat::binds ? "the squatter only binds"
                                           : "the squatter runs the daemon's executable");
        const pid_t squatter = squat_claim(claim, how);
        ASSERT_GT(squatter, 0) << "could not take the name as nobody";
        mixer.start(daemon);
        EXPECT_EQ(controller.startup_announcements().size(), 4u) << daemon->stderr_text();
        controller.command("set play(gain) 61");
        EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 61", 5s)) << daemon->stderr_text();
        EXPECT_TRUE(mixer.wait_level("pcm", 61)) << mixer.held();
        const std::string holder = how == Squat::binds ? "a process that does not answer"
                                                       : "pid " + std::to_string(squatter) + " of uid 65534";
        const std::string said = daemon_errors(*daemon);
        EXPECT_NE(said.find(") is claimed by " + holder +
                            ", which may not use the mixer: going on without the claim\n"),
                  std::string::npos)
            << said;
        controller.command("exit");
        EXPECT_TRUE(exited_with(daemon->wait_exit(5s), 0)) << daemon->stderr_text();
        kill(squatter, SIGKILL);
        waitpid(squatter, nullptr, 0);
    }
}

NUV_ON_BOTH_MIXERS(OneCopyPerMixer);

// An upgrade replaces the executable while a copy runs (the old file
// unlinked, a new one at its path): the running copy is still known as a
// copy, and a start of the new executable is "Another copy", status 0.
TEST(Lifecycle, CopyRunningAReplacedExecutableIsStillACopy)
{
    ASSERT_EQ(mkdir("/var/tmp/sbin", 0755), 0);
    const std::string installed = "/var/tmp/sbin/nuv_audioctl";
    const auto install = [&] {
        std::ifstream from(NUV_DAEMON_BINARY, std::ios::binary);
        std::ofstream to(installed, std::ios::binary);
        to << from.rdbuf();
        to.close();
        return to.good() && chmod(installed.c_str(), 0755) == 0;
    };
    // The fixture starts its own binary: the shell runs the installed one.
    const std::vector<std::string> run_installed = {"/bin/sh", "-c", "shift; exec " + installed + " \"$@\"", "sh"};
    ASSERT_TRUE(install());
    SimMixer sim;
    Controller controller;
    Daemon first(sim, {}, {}, run_installed);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << first.stderr_text();

    ASSERT_EQ(unlink(installed.c_str()), 0);
    ASSERT_TRUE(install());
    Daemon second(sim, {}, {}, run_installed);
    EXPECT_TRUE(exited_with(second.wait_exit(10s), 0)) << second.stderr_text();
    EXPECT_EQ(second.stdout_text(), "Another copy of nuv_audioctl seems to run\n");
    EXPECT_NE(second.stderr_text().find("held by another copy, pid " + std::to_string(first.pid()) + "\n"),
              std::string::npos)
        << second.stderr_text();
    EXPECT_TRUE(first.running());
    controller.command("exit");
    EXPECT_TRUE(exited_with(first.wait_exit(5s), 0)) << first.stderr_text();
}

TEST(Lifecycle, CopyStoppedDuringItsStartNeverRemovesTheRunningCopysPidFile)
{
    SimMixer sim;
    Controller controller;
    Daemon first(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    const std::string owner = std::to_string(first.pid()) + "\n";
    std::mt19937 random(20261217);
    for (int attempt = 0; attempt < 50; ++attempt) {
        Daemon late(sim);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 31));
        late.send_signal(SIGTERM);
        ASSERT_TRUE(late.wait_exit(10s)) << "attempt " << attempt;
        ASSERT_EQ(read_pid_file(), owner) << "attempt " << attempt;
    }
    EXPECT_TRUE(first.running());
    first.send_signal(SIGTERM);
    EXPECT_TRUE(exited_with(first.wait_exit(5s), 0));
    EXPECT_FALSE(pid_file_exists()) << "the owner removes it";
}

TEST(Lifecycle, CopiesStartedAtTheSameInstantLeaveExactlyOneRunning)
{
    SimMixer sim;
    constexpr int COPIES = 4;
    for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<Daemon>> copies;
        for (int i = 0; i < COPIES; ++i)
            copies.push_back(std::make_unique<Daemon>(sim));
        std::this_thread::sleep_for(1500ms);
        Daemon *runner = nullptr;
        int refused = 0;
        for (auto &copy : copies) {
            if (copy->running()) {
                EXPECT_EQ(runner, nullptr) << "round " << round << ": two copies run";
                runner = copy.get();
            } else if (exited_with(copy->wait_exit(0ms), 0) &&
                       copy->stdout_text() == "Another copy of nuv_audioctl seems to run\n") {
                ++refused;
            }
        }
        ASSERT_NE(runner, nullptr) << "round " << round << ": none runs";
        EXPECT_EQ(refused, COPIES - 1) << "round " << round;
        EXPECT_EQ(read_pid_file(), std::to_string(runner->pid()) + "\n");
        runner->send_signal(SIGTERM);
        ASSERT_TRUE(exited_with(runner->wait_exit(5s), 0));
        ASSERT_FALSE(pid_file_exists()) << "round " << round;
    }
}

// A copy that was killed (SIGKILL, SIGHUP, a crash, a power loss) leaves its
// pid file behind; nobody holds it, so the next start takes it over.
TEST(Lifecycle, PidFileOfACopyThatNoLongerRunsIsTakenOver)
{
    SimMixer sim;
    Controller controller;
    for (int sig : {SIGKILL, SIGHUP}) {
        Daemon killed(sim);
        ASSERT_EQ(controller.startup_announcements().size(), 4u);
        killed.send_signal(sig);
        ASSERT_TRUE(killed.wait_exit(5s));
        ASSERT_EQ(read_pid_file(), std::to_string(killed.pid()) + "\n");

        Daemon next(sim);
        ASSERT_EQ(controller.startup_announcements().size(), 4u) << next.stderr_text();
        EXPECT_EQ(read_pid_file(), std::to_string(next.pid()) + "\n");
        EXPECT_EQ(daemon_errors(next),
                  "nuv_audioctl: taking over the pid file of a copy that no longer runs (" +
                      std::to_string(killed.pid()) + ")\n");
        next.send_signal(SIGTERM);
        ASSERT_TRUE(exited_with(next.wait_exit(5s), 0));
    }
}

TEST(Lifecycle, FullVarTmpGivesCantCreatePidFileAndLeavesNothing)
{
    ASSERT_EQ(mount("nuv-full", "/var/tmp", "tmpfs", 0, "size=16k"), 0) << strerror(errno);
    {
        std::ofstream filler("/var/tmp/filler");
        const std::string block(4096, 'x');
        for (int i = 0; i < 16 && filler; ++i)
            filler << block << std::flush;
    }
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    EXPECT_TRUE(exited_with(daemon.wait_exit(10s), 1));
    EXPECT_EQ(daemon.stdout_text(), "Can't create pid file\n");
    EXPECT_EQ(daemon.stderr_text(), "nuv_audioctl: /var/tmp/nuv_audioctl.pid: No space left on device\n");
    EXPECT_FALSE(pid_file_exists());
    EXPECT_FALSE(controller.next_announcement(500ms));
    umount("/var/tmp");
}

// Descriptors are few: the pid file is removed in the daemon itself, with
// no child process and no new descriptor. Eight are enough: the standard
// three, the pid file, the mixer, the mixer's claim, the notifier's alert
// and the control socket.
TEST(Lifecycle, RunsAndEndsCleanlyWithFewDescriptors)
{
    SimMixer sim;
    Controller controller;
    for (const char *limit : {"--nofile=8", "--nofile=9", "--nofile=10"}) {
        Daemon daemon(sim, {}, {}, {"/usr/bin/prlimit", limit, "--"});
        ASSERT_EQ(controller.startup_announcements().size(), 4u) << limit << daemon.stderr_text();
        controller.command("set play(gain) 45");
        EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 45", 3s)) << limit;
        controller.command("exit");
        EXPECT_TRUE(exited_with(daemon.wait_exit(5s), 0)) << limit;
        EXPECT_EQ(daemon_errors(daemon), "") << limit;
        EXPECT_FALSE(pid_file_exists()) << limit;
    }
}

TEST(Lifecycle, DescriptorsAreCloseOnExec)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u);
    const std::string sim_dir = sim.state_path().substr(0, sim.state_path().rfind('/'));
    EXPECT_EQ(inheritable_descriptors(daemon.pid(), sim_dir), std::vector<std::string>{});
}

TEST(Lifecycle, HelpAndVersionAnswerWithoutTouchingAnything)
{
    SimMixer sim;
    Controller controller;
    const std::pair<const char *, const char *> cases[] = {
        {"--help", "usage: nuv_audioctl [--pid-file PATH] [--mixer PATH] [--alsa-card NAME] [--no-watchdog]\n"},
        {"-h", "usage: nuv_audioctl [--pid-file PATH] [--mixer PATH] [--alsa-card NAME] [--no-watchdog]\n"},
        {"--version", "nuv_audioctl " NUV_VERSION "\n"},
        {"-V", "nuv_audioctl " NUV_VERSION "\n"},
    };
    for (const auto &[option, first_line] : cases) {
        Daemon daemon(sim, {}, {option});
        EXPECT_TRUE(exited_with(daemon.wait_exit(5s), 0)) << option;
        EXPECT_EQ(daemon.stdout_text().rfind(first_line, 0), 0u) << daemon.stdout_text();
        EXPECT_EQ(daemon.stderr_text(), "");
    }
    EXPECT_FALSE(pid_file_exists());
    EXPECT_EQ(sim.log_lines(), std::vector<std::string>{}) << "the mixer was touched";
    EXPECT_FALSE(controller.next_announcement(300ms));
}

// No usable mixer: one line that names the device, the reason and the
// remedy; a non-zero status; no pid file; the control port never opened.
TEST(Lifecycle, NoUsableMixerSaysWhyAndExitsNonZero)
{
    // The remedy fits the reason: a permission is mended by the audio group
    // alone, a missing device by the kernel's OSS mixer emulation.
    struct Case {
        const char *fault;
        const char *reason;
        const char *remedy;
        const char *not_said;
    };
    const Case cases[] = {
        {"open_errno ENOENT", "/dev/mixer: No such file or directory", "snd-mixer-oss", "audio group"},
        {"open_errno EACCES", "/dev/mixer: Permission denied", "member of the audio group", "snd-mixer-oss"},
        {"fail READ_DEVMASK ENXIO", "/dev/mixer: No such device or address", "snd-mixer-oss", "audio group"},
        {"fail READ_DEVMASK EIO", "/dev/mixer: Input/output error", "snd-mixer-oss", "audio group"},
    };
    Controller controller;
    for (const auto &[fault, reason, remedy, not_said] : cases) {
        SimMixer sim({fault});
        Daemon daemon(sim);
        EXPECT_TRUE(exited_with(daemon.wait_exit(10s), 1)) << fault;
        const std::string err = daemon.stderr_text();
        EXPECT_EQ(err.rfind(std::string("nuv_audioctl: no usable mixer: ") + reason, 0), 0u) << err;
        EXPECT_NE(err.find(remedy), std::string::npos) << err;
        EXPECT_EQ(err.find(not_said), std::string::npos) << err;
        EXPECT_EQ(count_of(err, "\n"), 1) << err;
        EXPECT_FALSE(pid_file_exists()) << fault;
        EXPECT_FALSE(controller.next_announcement(200ms)) << fault;
    }
}

TEST(Lifecycle, ControlChannelThatCannotBeOpenedEndsTheDaemon)
{
    // Without a multicast route the group cannot be joined.
    ASSERT_EQ(system("ip route del 224.0.0.0/4"), 0);
    SimMixer sim;
    Daemon daemon(sim);
    EXPECT_TRUE(exited_with(daemon.wait_exit(10s), 1));
    EXPECT_EQ(daemon_errors(daemon),
              "nuv_audioctl: can't open the control channel on 225.2.0.1 port 5010: "
              "could not join multicast group: no such device\n");
    EXPECT_FALSE(pid_file_exists());
}

namespace {

// Runs the tcl-udp controller; `between` runs once it has bound the port.
// Gives what it printed after "ready", or why it could not run.
std::string run_tcl_udp_controller(int gain, const std::function<void()> &between)
{
    const std::string command =
        std::string("tclsh ") + NUV_E2E_DIR "/tcl_udp_controller.tcl " + std::to_string(gain) + " 2>&1";
    FILE *out = popen(command.c_str(), "r");
    if (out == nullptr)
        return "popen failed";
    char line[256] = {};
    std::string printed;
    if (fgets(line, sizeof line, out) != nullptr && std::string(line) == "ready\n") {
        between();
        while (fgets(line, sizeof line, out) != nullptr)
            printed += line;
    } else {
        printed = std::string("not ready: ") + line;
    }
    pclose(out);
    return printed;
}

bool tcl_udp_installed()
{
    return system("echo 'package require udp' | tclsh >/dev/null 2>&1") == 0;
}

}  // namespace

// tcl-udp shares a port its own way; the daemon must share it in either
// start order. The controller knows only the four elements: the daemon's
// start and its refusals pass it by, and it still hears its answer.
TEST(Lifecycle, TclUdpControllerSharesThePortInEitherStartOrder)
{
    if (!tcl_udp_installed())
        GTEST_SKIP() << "Debian's tcl-udp is not installed (tools/setup installs it)";
    SimMixer sim;
    std::optional<Daemon> daemon;
    EXPECT_EQ(run_tcl_udp_controller(41, [&] { daemon.emplace(sim); }), "heard\npassed by: refused started\n")
        << daemon->stderr_text();
    ASSERT_TRUE(daemon->running()) << daemon->stderr_text();
    EXPECT_EQ(wait_sim(sim, "pcm", "0x2929"), "0x2929");

    // The daemon first, the controller second.
    EXPECT_EQ(run_tcl_udp_controller(42, [] {}), "heard\npassed by: refused\n");
    EXPECT_EQ(wait_sim(sim, "pcm", "0x2a2a"), "0x2a2a");
    EXPECT_TRUE(daemon->running()) << daemon->stderr_text();
}
