// What a start writes to the mixer: nothing when the start fails; else the
// start-up settings, or with --state-file the levels kept at the last stop;
// and the state file kept safely across exits, kills and crashes; the
// service manager told when the daemon is ready and when it stops.
#include <cstring>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "both_mixers.h"
#include "e2e.h"

namespace {

constexpr const char *STATE_FILE = "/var/tmp/levels";

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Waits until the file holds every one of the texts.
bool wait_file_holds(const std::string &path, const std::vector<std::string> &texts, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::string now = read_text(path);
        bool all = true;
        for (const std::string &text : texts)
            all = all && now.find(text) != std::string::npos;
        if (all)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

// Sends a command and waits for the announcement that answers it.
void command_answered(const Controller &controller, const std::string &command, const std::string &answer)
{
    controller.command(command);
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* " + answer, 3s)) << command << " was not answered " << answer;
}

// The start-up announcements of the fixed start-up settings.
const std::vector<std::string> fixed_start = {
    "*/au_ctrl/* play(port) headphone",
    "*/au_ctrl/* record(port) microphone",
    "*/au_ctrl/* record(gain) 0",
    "*/au_ctrl/* play(gain) 30",
};

class LevelsAtStart : public ::testing::TestWithParam<MixerKind> {};

}  // namespace

// Without a multicast route the control channel cannot be opened: the start
// fails, and neither the start-up settings nor the kept levels reach the
// mixer; the state file stays as it was.
TEST_P(LevelsAtStart, AStartThatCannotOpenTheControlChannelLeavesTheMixerAsItFoundIt)
{
    TestMixer mixer(GetParam());
    mixer.set_source("line");
    mixer.set_level("line", 45);
    mixer.set_level("mic", 60);
    mixer.set_level("pcm", 70);
    const std::string kept = "nuv_audioctl state 1\nrecord(port) microphone\nrecord(gain) 10\nplay(gain) 20\n";
    write_text(STATE_FILE, kept);
    ASSERT_EQ(system("ip route del 224.0.0.0/4"), 0);
    std::optional<Daemon> daemon;
    mixer.start(daemon, {}, {"--state-file", STATE_FILE});
    EXPECT_TRUE(exited_with(daemon->wait_exit(10s), 1)) << daemon->stderr_text();
    EXPECT_NE(daemon->stderr_text().find("can't open the control channel"), std::string::npos)
        << daemon->stderr_text();
    EXPECT_EQ(mixer.source(), "line") << mixer.held();
    EXPECT_TRUE(mixer.holds_level("line", 45)) << mixer.held();
    EXPECT_TRUE(mixer.holds_level("mic", 60)) << mixer.held();
    EXPECT_TRUE(mixer.holds_level("pcm", 70)) << mixer.held();
    EXPECT_EQ(read_text(STATE_FILE), kept);
    EXPECT_FALSE(pid_file_exists());
}

// The ports and gains of the last stop, and each port's remembered gain,
// come back at the next start, whether the daemon was told to exit, was
// stopped by a signal, or was killed (once its coalesced write was done),
// whatever another program did to the mixer in between.
TEST_P(LevelsAtStart, KeptLevelsComeBackAfterExitAndAfterKill)
{
    for (const std::string way : {"exit", "SIGTERM", "kill"}) {
        SCOPED_TRACE(way);
        unlink(STATE_FILE);
        unlink(PID_FILE);  // left by the last round's copy, killed
        TestMixer mixer(GetParam());
        {
            Controller controller;
            std::optional<Daemon> daemon;
            mixer.start(daemon, {}, {"--state-file", STATE_FILE});
            ASSERT_EQ(controller.startup_announcements(), fixed_start) << daemon->stderr_text();
            command_answered(controller, "set record(port) line", "record(port) line");
            command_answered(controller, "set record(gain) 55", "record(gain) 55");
            command_answered(controller, "set play(gain) 70", "play(gain) 70");
            command_answered(controller, "set record(port) microphone", "record(gain) 0");
            command_answered(controller, "set record(gain) 20", "record(gain) 20");
            command_answered(controller, "set record(port) line", "record(gain) 55");
            if (way != "kill") {
                // At once: the last changes are still within the second
                // that coalesces writes, so the exit itself must write them.
                if (way == "exit")
                    controller.command("exit");
                else
                    daemon->send_signal(SIGTERM);
                EXPECT_TRUE(exited_with(daemon->wait_exit(5s), 0)) << daemon->stderr_text();
            } else {
                ASSERT_TRUE(wait_file_holds(STATE_FILE,
                                            {"record(port) line\nrecord(gain) 55\nplay(gain) 70\n", "microphone_in 20\n"},
                                            5s))
                    << read_text(STATE_FILE);
                daemon->send_signal(SIGKILL);
                ASSERT_TRUE(daemon->wait_exit(5s));
                unlink(PID_FILE);  // left by the killed copy
            }
            EXPECT_EQ(daemon_errors(*daemon), "");
        }
        mixer.set_source("microphone");
        mixer.set_level("line", 5);
        mixer.set_level("pcm", 10);

        Controller controller;
        std::optional<Daemon> daemon;
        mixer.start(daemon, {}, {"--state-file", STATE_FILE});
        EXPECT_EQ(controller.startup_announcements(), (std::vector<std::string>{
                                                          "*/au_ctrl/* play(port) headphone",
                                                          "*/au_ctrl/* record(port) line",
                                                          "*/au_ctrl/* record(gain) 55",
                                                          "*/au_ctrl/* play(gain) 70",
                                                      }))
            << daemon->stderr_text() << read_text(STATE_FILE);
        EXPECT_TRUE(mixer.wait_source("line")) << mixer.held();
        EXPECT_TRUE(mixer.holds_level("line", 55)) << mixer.held();
        EXPECT_TRUE(mixer.holds_level("pcm", 70)) << mixer.held();
        command_answered(controller, "set record(port) microphone", "record(gain) 20");
        EXPECT_EQ(daemon_errors(*daemon), "");
    }
}

// With --keep-levels the mixer is not written at start, as without a state
// file, and the remembered gains still come from the file, which is then
// kept with what the mixer holds.
TEST_P(LevelsAtStart, KeepLevelsWritesNothingAndStillTakesTheRememberedGains)
{
    TestMixer mixer(GetParam());
    mixer.set_level("mic", 40);
    mixer.set_level("pcm", 60);
    write_text(STATE_FILE, "nuv_audioctl state 1\nrecord(port) line\nrecord(gain) 55\nplay(gain) 70\nline_in 35\n");
    Controller controller;
    std::optional<Daemon> daemon;
    mixer.start(daemon, {}, {"--keep-levels", "--state-file", STATE_FILE});
    // As the mixer holds them: a card's range may not hold 40 exactly.
    EXPECT_EQ(controller.startup_announcements(), (std::vector<std::string>{
                                                      "*/au_ctrl/* play(port) headphone",
                                                      "*/au_ctrl/* record(port) microphone",
                                                      "*/au_ctrl/* record(gain) " + std::to_string(mixer.level("mic")),
                                                      "*/au_ctrl/* play(gain) " + std::to_string(mixer.level("pcm")),
                                                  }))
        << daemon->stderr_text();
    // The file is kept with what is announced: the port the mixer holds.
    EXPECT_TRUE(wait_file_holds(STATE_FILE, {"record(port) microphone\n", "line_in 35\n"}, 3s))
        << read_text(STATE_FILE);
    command_answered(controller, "set record(port) line", "record(gain) 35");
    EXPECT_TRUE(mixer.holds_level("line", 35)) << mixer.held();
}

NUV_ON_BOTH_MIXERS(LevelsAtStart);

// A file that is damaged, of another version or of another mixer is said in
// one line and kept aside whole; the start uses the start-up settings, and a
// new file is written. Nothing in a file is evaluated.
TEST(StateFile, RefusedFilesAreSaidKeptAsideAndReplaced)
{
    struct Case {
        std::vector<std::string> mixer;  // the simulated mixer's state lines
        std::string text;                // the file
        std::string said;                // what the one line says
    };
    const Case cases[] = {
        {{}, "volume 40\n", "is damaged (it does not begin with \"nuv_audioctl state\")"},
        {{}, "nuv_audioctl state 1\nrecord(gain) 150\n", "is damaged (line 2 \"record(gain) 150\": no value for it)"},
        {{}, "nuv_audioctl state 1\nplay(gain) [exec touch /var/tmp/evaluated]\n",
         "is damaged (line 2 \"play(gain) [exec touch /var/tmp/evaluate...\": not a name and a value)"},
        {{}, "nuv_audioctl state 1\nplay(port) [exit]\n", "is damaged (line 2 \"play(port) [exit]\": no value for it)"},
        {{}, "nuv_audioctl state 1\nplay(gain) 40\nplay(gain) 50\n", "said twice"},
        {{}, std::string("nuv_audioctl state 1\nplay(gain) 4\0", 35) + "0\n", "is damaged (it holds a NUL byte)"},
        {{}, "nuv_audioctl state 2\nplay(gain) 40\n", "is of another version (version \"2\", this daemon reads version 1)"},
        {{"devmask 0x90", "recmask 0x80"}, "nuv_audioctl state 1\nrecord(port) line\n",
         "is of another mixer (line 2 \"record(port) line\": this mixer has no such input)"},
        {{"devmask 0x90", "recmask 0x80"}, "nuv_audioctl state 1\nline_in 40\n", "is of another mixer"},
    };
    const std::string aside = std::string(STATE_FILE) + ".bad";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        unlink(PID_FILE);  // left by the last case's copy, killed
        write_text(STATE_FILE, c.text);
        unlink(aside.c_str());
        SimMixer sim(c.mixer);
        Controller controller;
        Daemon daemon(sim, {}, {"--state-file", STATE_FILE});
        EXPECT_EQ(controller.startup_announcements(), fixed_start) << daemon.stderr_text();
        const std::string errors = daemon_errors(daemon);
        EXPECT_EQ(count_of(errors, "state file"), 1) << errors;
        EXPECT_EQ(errors.rfind(std::string("nuv_audioctl: state file ") + STATE_FILE + " ", 0), 0u) << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
        EXPECT_NE(errors.find("kept as /var/tmp/levels.bad; starting without it"), std::string::npos) << errors;
        EXPECT_EQ(read_text(aside), c.text);
        EXPECT_TRUE(wait_file_holds(STATE_FILE, {"nuv_audioctl state 1\n", "record(port) microphone\n"}, 3s))
            << read_text(STATE_FILE);
        EXPECT_TRUE(daemon.running());
        EXPECT_FALSE(file_exists("/var/tmp/evaluated"));
    }
}

// A folder the daemon cannot write: said once, not fatal, tried again; once
// the folder can be written, the file is, with what changed meanwhile.
TEST(StateFile, AnUnwritableFolderIsSaidOnceAndTriedAgain)
{
    const std::string folder = "/var/tmp/kept", path = folder + "/levels";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mount("nuv-kept", folder.c_str(), "tmpfs", MS_RDONLY, nullptr), 0) << strerror(errno);
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim, {}, {"--state-file", path});
    ASSERT_EQ(controller.startup_announcements(), fixed_start) << daemon.stderr_text();
    const std::string failed = "nuv_audioctl: can't write the state file " + path +
                               ": Read-only file system (tried again every second)\n";
    EXPECT_TRUE(daemon.wait_stderr(failed, 3s)) << daemon.stderr_text();
    for (int gain = 40; gain <= 44; ++gain)
        command_answered(controller, "set play(gain) " + std::to_string(gain), "play(gain) " + std::to_string(gain));
    // Two retries go by while the folder stays read-only.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(count_of(daemon.stderr_text(), "can't write the state file"), 1) << daemon.stderr_text();
    ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << strerror(errno);
    EXPECT_TRUE(daemon.wait_stderr("nuv_audioctl: state file " + path + " written again\n", 3s))
        << daemon.stderr_text();
    EXPECT_TRUE(wait_file_holds(path, {"play(gain) 44\n"}, 1s)) << read_text(path);
    EXPECT_TRUE(daemon.running());
    umount2(folder.c_str(), MNT_DETACH);
}

// Killed between writing the new file and renaming it over the old one:
// the old file is there whole, and the next start restores it.
TEST(StateFile, ACrashDuringAWriteLeavesTheOldFileWhole)
{
    const std::string kept = "nuv_audioctl state 1\nplay(port) headphone\nrecord(port) line\nrecord(gain) 25\n"
                             "play(gain) 65\nmicrophone_in 15\nline_in 25\nheadphone_out 65\nline_out *\n";
    write_text(STATE_FILE, kept);
    SimMixer sim;
    const std::vector<std::string> start_kept = {
        "*/au_ctrl/* play(port) headphone",
        "*/au_ctrl/* record(port) line",
        "*/au_ctrl/* record(gain) 25",
        "*/au_ctrl/* play(gain) 65",
    };
    {
        Controller controller;
        Daemon daemon(sim,
                      {sim.environment()[0] + " " + NUV_RENAME_CRASH_SHIM,
                       std::string("NUV_TEST_CRASH_AT_RENAME=") + STATE_FILE},
                      {"--state-file", STATE_FILE});
        ASSERT_EQ(controller.startup_announcements(), start_kept) << daemon.stderr_text();
        controller.command("set play(gain) 80");
        const auto status = daemon.wait_exit(5s);
        ASSERT_TRUE(status) << "no write was made";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
        unlink(PID_FILE);
    }
    EXPECT_EQ(read_text(STATE_FILE), kept);
    EXPECT_NE(read_text(std::string(STATE_FILE) + ".new").find("play(gain) 80\n"), std::string::npos)
        << "the crash came before the new file was complete";
    Controller controller;
    Daemon daemon(sim, {}, {"--state-file", STATE_FILE});
    EXPECT_EQ(controller.startup_announcements(), start_kept) << daemon.stderr_text();
    EXPECT_EQ(daemon_errors(daemon), "");
}

// Whatever stands at PATH.new is not the daemon's to write through: a pipe
// (before the start, and one made while it runs, met by the exit's write
// from the signal handler) neither freezes nor stops it, and a second name
// of another file is not written through. The file is written all the same.
TEST(StateFile, WhatStandsAtTheNewFileIsRemovedNotWrittenThrough)
{
    const std::string temp = std::string(STATE_FILE) + ".new", other = "/var/tmp/other";
    struct Case {
        const char *what;
        std::function<void()> make;  // puts it at PATH.new
    };
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(temp.c_str(), 0644), 0) << strerror(errno); }},
        {"a second name of another file",
         [&] { ASSERT_EQ(link(other.c_str(), temp.c_str()), 0) << strerror(errno); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(STATE_FILE);
        unlink(temp.c_str());
        write_text(other, "another file\n");
        c.make();
        SimMixer sim;
        Controller controller;
        Daemon daemon(sim, {}, {"--state-file", STATE_FILE});
        ASSERT_EQ(controller.startup_announcements(), fixed_start) << daemon.stderr_text();
        EXPECT_TRUE(wait_file_holds(STATE_FILE, {"play(gain) 30\n"}, 3s)) << daemon.stderr_text();
        unlink(temp.c_str());
        c.make();
        command_answered(controller, "set play(gain) 41", "play(gain) 41");
        daemon.send_signal(SIGTERM);
        EXPECT_TRUE(exited_with(daemon.wait_exit(5s), 0)) << daemon.stderr_text();
        EXPECT_NE(read_text(STATE_FILE).find("play(gain) 41\n"), std::string::npos) << read_text(STATE_FILE);
        EXPECT_EQ(read_text(other), "another file\n");
        EXPECT_EQ(daemon_errors(daemon), "");
        unlink(other.c_str());
        unlink(PID_FILE);
    }
}

// A file the daemon may not take as its own (another user's, a second name
// of another file) is said in one line and left alone: not restored from,
// so the mixer gets the start-up settings, and not written over.
TEST(StateFile, AFileNotOwnedAloneByTheDaemonIsLeftAlone)
{
    const std::string kept = "nuv_audioctl state 1\nrecord(port) line\nrecord(gain) 55\nplay(gain) 70\n";
    const std::string second = "/var/tmp/second";
    struct Case {
        const char *what;
        std::function<bool()> make;  // makes the file so; false when this user cannot
        std::string said;
    };
    const Case cases[] = {
        {"a file with two names", [&] { return link(STATE_FILE, second.c_str()) == 0; },
         "it has 2 names (a hard link to another file?)"},
        // Last: only root may give a file away.
        {"another user's", [] { return chown(STATE_FILE, 65534, 65534) == 0; },
         "it belongs to another user (uid 65534)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_text(STATE_FILE, kept);
        if (!c.make())
            GTEST_SKIP() << "cannot make " << c.what << " file: " << strerror(errno) << " (needs root)";
        SimMixer sim;
        Controller controller;
        Daemon daemon(sim, {}, {"--state-file", STATE_FILE});
        EXPECT_EQ(controller.startup_announcements(), fixed_start) << daemon.stderr_text();
        command_answered(controller, "set play(gain) 41", "play(gain) 41");
        controller.command("exit");
        EXPECT_TRUE(exited_with(daemon.wait_exit(5s), 0)) << daemon.stderr_text();
        EXPECT_EQ(daemon_errors(daemon), std::string("nuv_audioctl: state file ") + STATE_FILE + ": " + c.said +
                                             ": left as it is, not written, and not restored from\n");
        EXPECT_EQ(read_text(STATE_FILE), kept);
        unlink(STATE_FILE);
        unlink(second.c_str());
        unlink(PID_FILE);
    }
}

// A damaged file kept aside never replaces one kept before: each start
// takes the next free name, PATH.bad, PATH.bad.1 .. PATH.bad.9; with all
// taken, the file is said and left as it is, and not written over.
TEST(StateFile, AFileKeptAsideNeverReplacesAnEarlierOne)
{
    const std::string path = STATE_FILE;
    const auto damaged_start = [&](const std::string &text) {
        write_text(path, text);
        SimMixer sim;
        Controller controller;
        Daemon daemon(sim, {}, {"--state-file", path});
        EXPECT_EQ(controller.startup_announcements(), fixed_start) << daemon.stderr_text();
        controller.command("exit");
        EXPECT_TRUE(exited_with(daemon.wait_exit(5s), 0)) << daemon.stderr_text();
        unlink(PID_FILE);
        return daemon_errors(daemon);
    };
    EXPECT_NE(damaged_start("first damaged\n").find("kept as " + path + ".bad;"), std::string::npos);
    EXPECT_NE(damaged_start("second damaged\n").find("kept as " + path + ".bad.1;"), std::string::npos);
    EXPECT_EQ(read_text(path + ".bad"), "first damaged\n");
    EXPECT_EQ(read_text(path + ".bad.1"), "second damaged\n");

    for (int number = 2; number <= 9; ++number)
        write_text(path + ".bad." + std::to_string(number), "taken\n");
    const std::string errors = damaged_start("third damaged\n");
    EXPECT_NE(errors.find("is damaged (it does not begin with \"nuv_audioctl state\") and could not be kept aside (" +
                          path + ".bad to " + path + ".bad.9 are all taken): left as it is"),
              std::string::npos)
        << errors;
    EXPECT_EQ(read_text(path), "third damaged\n");
    EXPECT_EQ(read_text(path + ".bad"), "first damaged\n");
    EXPECT_EQ(read_text(path + ".bad.9"), "taken\n");
}

namespace {

// A service manager's notify socket: a unix datagram socket at a path.
class NotifySocket {
public:
    explicit NotifySocket(const std::string &path) : path_(path)
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        unlink(path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0)
            ADD_FAILURE() << "bind " << path << ": " << strerror(errno);
    }
    ~NotifySocket()
    {
        close(fd_);
        unlink(path_.c_str());
    }
    // The next message, "" when none comes within the time.
    std::string receive(std::chrono::milliseconds timeout) const
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) != 1)
            return "";
        char message[256];
        const ssize_t n = recv(fd_, message, sizeof message, 0);
        return n > 0 ? std::string(message, static_cast<std::size_t>(n)) : "";
    }
    std::string environment() const { return "NOTIFY_SOCKET=" + path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

// READY=1 once the control channel is open and the start-up announcements
// are out; STOPPING=1 however it ends; a start that fails is never ready.
TEST(ServiceNotify, ReadyAfterTheStartUpAnnouncementsStoppingAtTheEnd)
{
    const NotifySocket manager("/var/tmp/notify");
    SimMixer sim;
    for (const std::string way : {"exit", "SIGTERM"}) {
        SCOPED_TRACE(way);
        Controller controller;
        Daemon daemon(sim, {manager.environment()});
        EXPECT_EQ(manager.receive(10s), "READY=1");
        // The announcements go out before READY=1, but they need not be
        // waiting yet when it comes: the kernel hands a datagram looped back
        // to the group over to its receive backlog, which a busy machine
        // runs later, while a unix datagram arrives at once.
        EXPECT_EQ(controller.startup_announcements(), fixed_start);
        if (way == "exit")
            controller.command("exit");
        else
            daemon.send_signal(SIGTERM);
        EXPECT_EQ(manager.receive(5s), "STOPPING=1");
        EXPECT_TRUE(exited_with(daemon.wait_exit(5s), 0));
        EXPECT_EQ(manager.receive(100ms), "");
    }
    ASSERT_EQ(system("ip route del 224.0.0.0/4"), 0);
    Daemon failed(sim, {manager.environment()});
    EXPECT_TRUE(exited_with(failed.wait_exit(10s), 1));
    EXPECT_EQ(manager.receive(1s), "STOPPING=1") << "a failed start is never ready";
}
