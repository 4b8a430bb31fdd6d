// tools/demo unattended: the daemon starts on the simulated mixer in the
// demo's sandbox, obeys scripted commands, and ends cleanly.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "child.h"

namespace {

struct DemoCase {
    const char *name;
    std::string script;
    bool stopped_by_signal;  // no "stop" in the script: the demo ends the daemon
};

void PrintTo(const DemoCase &c, std::ostream *os)
{
    *os << c.name;
}

class DemoRun : public ::testing::TestWithParam<DemoCase> {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/auctl-demo-test.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        std::ofstream(dir_ + "/script") << GetParam().script;
    }
    void TearDown() override
    {
        unlink((dir_ + "/script").c_str());
        rmdir(dir_.c_str());
    }

    std::string dir_;
};

// Where a line ending in LINE_END ("record gain  40", after its time or
// alone) first appears in TEXT, npos when it does not.
size_t line_at(const std::string &text, const std::string &line_end)
{
    const size_t after_time = text.find(" " + line_end + "\n");
    const size_t alone = text.find("\n" + line_end + "\n");
    return std::min(after_time, alone);
}

TEST_P(DemoRun, DaemonStartsObeysTheScriptAndEndsWithStatusZero)
{
    FinishedRun run = run_to_end({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--sim",
                                   "--script", dir_ + "/script"},
                                  "", 60s);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    // The four start-up announcements, in their order, then the commands' effects.
    const size_t play_port = line_at(run.out, "play port    headphone");
    const size_t rec_port = line_at(run.out, "record port  microphone");
    const size_t rec_gain0 = line_at(run.out, "record gain  0");
    const size_t play_gain = line_at(run.out, "play gain    30");
    const size_t rec_gain40 = line_at(run.out, "record gain  40");
    ASSERT_NE(play_port, std::string::npos) << run.out;
    EXPECT_LT(play_port, rec_port) << run.out;
    EXPECT_LT(rec_port, rec_gain0) << run.out;
    EXPECT_LT(rec_gain0, play_gain) << run.out;
    EXPECT_LT(play_gain, rec_gain40) << run.out;
    EXPECT_NE(run.out.find("\n0x2828 (level 40)\n"), std::string::npos)
        << "the simulated microphone level after set record(gain) 40, raw and as the daemon's level\n" << run.out;
    EXPECT_NE(line_at(run.out, "play gain    60"), std::string::npos)
        << "the volume changed by another program was not announced\n" << run.out;

    EXPECT_NE(run.err.find("demo: nuv_audioctl ended with status 0"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("grep: "), std::string::npos) << "the demo read a log before it existed\n" << run.err;
    EXPECT_EQ(run.err.find("no announcement answered"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("stopping nuv_audioctl with SIGTERM") != std::string::npos,
              GetParam().stopped_by_signal)
        << run.err;
    // Input from a file: where the daemon runs, without the typing banner.
    EXPECT_NE(run.err.find("demo: nuv_audioctl runs (pid "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Type commands"), std::string::npos) << run.err;
}

const std::string commands = "record gain 40\n"
                             "!mixer get mic\n"
                             "!mixer set pcm 60\n"
                             "!sleep 1.5\n";

// Typed at a terminal, "exit" leaves the session and ends the demo (which
// stops the daemon), without waiting for another line or the end of input.
TEST(DemoTyped, ExitEndsTheDemoWhileInputStaysOpen)
{
    Child demo({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--sim"});
    demo.write_stdin("status\nrecord gain 40\nexit\n");
    const auto status = demo.wait_exit(30s);
    ASSERT_TRUE(status) << "the demo waits for more input after exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << demo.stderr_text();
    const std::string out = demo.rest_of_stdout();
    EXPECT_NE(out.find("\nrecord gain  40\n"), std::string::npos) << out;
    EXPECT_NE(demo.stderr_text().find("demo: nuv_audioctl ended with status 0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scripts, DemoRun,
                         ::testing::Values(DemoCase{"EndingWithStop", commands + "stop\n", false},
                                           DemoCase{"EndingWithExit", commands + "exit\n", true},
                                           DemoCase{"EndingWithoutExit", commands, true}));

// A port named by its beginning or in another case is answered like its
// full name: no false "no announcement answered". A line that fails fails
// the demo, as it fails the session.
TEST(DemoLines, PortNamesAsAuctlReadsThemAndAFailedLineFailsTheDemo)
{
    char dir[] = "/tmp/auctl-demo-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/script";
    std::ofstream(script) << "record port Line\nrecord port mic\nrecord port LI\n";
    FinishedRun good = run_to_end({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--sim", "--script", script},
                                   "", 60s);
    EXPECT_EQ(good.exit_status, 0) << good.out << good.err;
    EXPECT_EQ(good.err.find("no announcement answered"), std::string::npos) << good.err;
    EXPECT_NE(good.out.find("\nrecord port  microphone\n"), std::string::npos) << good.out;

    std::ofstream(script) << "record gain 40\nrecord gain loud\n";
    FinishedRun bad = run_to_end({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--sim", "--script", script},
                                  "", 60s);
    unlink(script.c_str());
    rmdir(dir);
    EXPECT_EQ(bad.exit_status, 1) << bad.out << bad.err;
    EXPECT_NE(bad.err.find("demo: nuv_audioctl ended with status 0"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("demo: a line of the session failed"), std::string::npos) << bad.err;
}

}  // namespace

// tools/demo --alsa: the daemon on the simulated ALSA card, amixer as the
// other program.
// Each line's effect is in the mixer before the next line runs, for every
// form a session takes: relative gains (whose state reading repeats the old
// value first), a quoted tag, a pasted auctl line with "--" and "-q".
TEST(DemoLines, EveryFormOfChangeIsAnsweredBeforeTheNextLine)
{
    char dir[] = "/tmp/auctl-demo-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/script";
    std::ofstream(script) << "record gain 40\nrecord gain +5\n!mixer get mic\n"
                             "set 'record(gain)' 20\n!mixer get mic\n"
                             "auctl record gain -- -10\n!mixer get mic\n"
                             "play gain -q +100\n!mixer get pcm\nexit\n";
    FinishedRun run = run_to_end({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--sim", "--script", script},
                                  "", 60s);
    unlink(script.c_str());
    rmdir(dir);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    size_t at = 0;
    for (const char *held : {"\n0x2d2d (level 45)\n", "\n0x1414 (level 20)\n", "\n0x0a0a (level 10)\n",
                             "\n0x6464 (level 100)\n"}) {
        at = run.out.find(held, at);
        ASSERT_NE(at, std::string::npos) << "the mixer did not hold " << held << " when it was read\n" << run.out;
    }
    EXPECT_EQ(run.err.find("no announcement answered"), std::string::npos) << run.err;
}

TEST(DemoOnAlsa, DaemonRunsOnTheSimulatedCardAndAnnouncesAmixersChange)
{
    if (access("/usr/bin/amixer", X_OK) != 0)
        GTEST_SKIP() << "amixer (alsa-utils) is not installed";
    char dir[] = "/tmp/auctl-demo-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string script = std::string(dir) + "/script";
    // The daemon announces a gain before it writes it to the card, and the
    // simulated card's write takes a while: the card is read a moment later.
    std::ofstream(script) << "set record(gain) 40\n!sleep 0.5\n!mixer get mic\n!amixer -q sset PCM 60%\n!sleep 1\nexit\n";
    FinishedRun run = run_to_end({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--alsa", "--script", script},
                                  "", 60s);
    unlink(script.c_str());
    rmdir(dir);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("nuv_audioctl: mixer: ALSA card \"default\" (Simulated card)"), std::string::npos)
        << run.err;
    EXPECT_NE(line_at(run.out, "record gain  40"), std::string::npos) << run.out;
    // 12 of 0..31 stands for the levels 38 to 40.
    EXPECT_NE(run.out.find("\n12 12 (levels 38..40)\n"), std::string::npos)
        << "the card's microphone after gain 40\n" << run.out;
    EXPECT_NE(line_at(run.out, "play gain    60"), std::string::npos) << run.out;
}

namespace {

// A script of commands in a folder of its own, removed at the end.
class ScriptFile {
public:
    explicit ScriptFile(const std::string &text)
    {
        char dir[] = "/tmp/auctl-demo-test.XXXXXX";
        if (mkdtemp(dir) != nullptr)
            dir_ = dir;
        std::ofstream(path()) << text;
    }
    ~ScriptFile()
    {
        unlink(path().c_str());
        rmdir(dir_.c_str());
    }
    std::string dir() const { return dir_; }
    std::string path() const { return dir_ + "/script"; }

private:
    std::string dir_;
};

// Runs ARGS with a /dev of its own in which /dev/mixer exists (it is
// /dev/null, which no mixer program can use), as on a workstation with a
// sound card: a mount namespace, so the host's /dev stays as it is.
FinishedRun run_with_a_host_mixer(const std::string &fake_dev, std::vector<std::string> args)
{
    const char *setup =
        "set -e; d=$1; shift; mount -t tmpfs nuv-fake-dev \"$d\"\n"
        "for f in null zero full random urandom tty mixer; do\n"
        "  touch \"$d/$f\"; mount --bind \"/dev/${f/mixer/null}\" \"$d/$f\"; done\n"
        "ln -s /proc/self/fd \"$d/fd\"\n"
        "ln -s fd/0 \"$d/stdin\"; ln -s fd/1 \"$d/stdout\"; ln -s fd/2 \"$d/stderr\"\n"
        "mount --rbind \"$d\" /dev\n"
        "exec \"$@\"\n";
    std::vector<std::string> argv{"/usr/bin/unshare"};
    if (geteuid() != 0)
        argv.push_back("--map-root-user");
    for (const char *arg : {"--mount", "--propagation", "private", "/bin/bash", "-c", setup, "bash"})
        argv.push_back(arg);
    argv.push_back(fake_dev);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_to_end(argv, "", 60s);
}

}  // namespace

// On a host with a mixer of its own, the demo stays on the simulated one
// unless --host-mixer asks for the host's, and then it says what that does.
TEST(DemoMixer, HostMixerOnlyWhenAskedForAndWithAWarning)
{
    if (access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "unshare (util-linux) is not installed";
    ScriptFile script("status\nexit\n");
    const std::string fake_dev = script.dir() + "/dev";
    ASSERT_EQ(mkdir(fake_dev.c_str(), 0755), 0);
    const std::vector<std::string> demo{DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--script",
                                        script.path()};

    FinishedRun plain = run_with_a_host_mixer(fake_dev, demo);
    EXPECT_EQ(plain.exit_status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.err.find("on the simulated mixer"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("no usable mixer"), std::string::npos) << "the host's mixer was opened\n"
                                                                    << plain.err;
    EXPECT_EQ(plain.err.find("--host-mixer"), std::string::npos) << plain.err;

    std::vector<std::string> asked = demo;
    asked.push_back("--host-mixer");
    FinishedRun host = run_with_a_host_mixer(fake_dev, asked);
    const std::string warning = "demo: --host-mixer: nuv_audioctl will reset this host's mixer to its "
                                "start-up settings";
    EXPECT_EQ(host.err.rfind(warning, 0), 0u) << host.err;
    // The stand-in /dev/mixer is no mixer: the daemon tried it and says so.
    EXPECT_NE(host.err.find("nuv_audioctl: no usable mixer: /dev/mixer:"), std::string::npos) << host.err;
    EXPECT_NE(host.exit_status, 0);
    rmdir(fake_dev.c_str());
}

// --help prints what the comment at the top of the demo says, and no line
// of its code.
TEST(DemoHelp, PrintsTheUsageCommentAndNoCode)
{
    const FinishedRun run = run_to_end({DEMO_PATH, "--help"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::ifstream in(DEMO_PATH);
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(run.out.find("--host-mixer"), std::string::npos) << run.out;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string comment = line.empty() ? "#\n" : "# " + line + "\n";
        EXPECT_NE(source.find("\n" + comment), std::string::npos) << "not from the usage comment: " << line;
    }
}

// A build folder that root made (an earlier run as root) cannot be used by
// another user: the demo says so and what to do, before it builds anything.
TEST(DemoBuild, BuildFolderOfAnotherUserIsNamedWithTheRemedy)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the demo as another user against a folder of root's";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    ScriptFile script("exit\n");
    const std::string build = script.dir() + "/build";
    ASSERT_EQ(mkdir(build.c_str(), 0755), 0);
    chmod(script.dir().c_str(), 0755);
    const FinishedRun run = run_to_end({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         DEMO_PATH, "--build-dir", build, "--script", script.path()},
                                        "", 30s);
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("demo: " + build + " is not writable by "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("remove it as root"), std::string::npos) << run.err;
    rmdir(build.c_str());
}

// A mistyped option is named, with the usage line, and nothing is started.
TEST(DemoUsage, BadOptionIsNamed)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bogus"}, "demo: unknown option '--bogus'\n"},
        {{"--sim", "-x"}, "demo: unknown option '-x'\n"},
        {{"--script"}, "demo: --script needs a file\n"},
        {{"--build-dir"}, "demo: --build-dir needs a folder\n"},
        {{"status"}, "demo: unexpected argument 'status' (commands come on standard input, or with --script FILE)\n"},
    };
    for (const auto &[args, said] : cases) {
        std::vector<std::string> argv{DEMO_PATH, "--no-build"};
        argv.insert(argv.end(), args.begin(), args.end());
        const FinishedRun run = run_to_end(argv);
        EXPECT_EQ(run.exit_status, 2) << said;
        EXPECT_EQ(run.err, said + "usage: tools/demo [--sim | --alsa | --host-mixer] [--script FILE] "
                                  "[--build-dir DIR] [--no-build]\n");
        EXPECT_EQ(run.out, "");
    }
}

// Typed at a terminal (a pseudo-terminal made by script(1)), the demo shows
// what to type before it reads the first line.
TEST(DemoTerminal, BannerShowsWhatToTypeOnATerminal)
{
    if (access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "script (util-linux) is not installed";
    const std::string demo = std::string(DEMO_PATH) + " --no-build --build-dir '" + BUILD_DIR + "' --sim";
    const FinishedRun run = run_to_end({"/usr/bin/script", "-qec", demo, "/dev/null"}, "status\nexit\n", 60s);
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Type commands, one per line"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("!mixer set pcm 60"), std::string::npos) << run.out;
}

namespace {

// A folder of its own, removed with what it holds at the end.
class TempFolder {
public:
    TempFolder()
    {
        char dir[] = "/tmp/auctl-demo-test.XXXXXX";
        if (mkdtemp(dir) != nullptr)
            path_ = dir;
    }
    ~TempFolder() { run_to_end({"/bin/rm", "-rf", path_}); }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

// A second start with nothing changed since the demo's last build starts
// at once: no cmake runs. A stamp older than the sources builds again.
// The build folder holds the built programs (links to this build's) and
// the stamp; "cmake" is a stand-in that notes its call and fails.
TEST(DemoBuild, NothingChangedSinceTheLastBuildStartsWithoutCmake)
{
    TempFolder folder;
    const std::string build = folder.path() + "/build", bin = folder.path() + "/bin";
    const std::string calls = folder.path() + "/cmake-calls";
    for (const std::string &dir : {build, build + "/src", build + "/src/main", build + "/src/auctl", build + "/sim",
                                  build + "/sim/alsa", bin})
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    for (const char *file : {"src/main/nuv_audioctl", "src/auctl/auctl", "sim/libnuv_mixer_sim.so",
                                   "sim/mixer_sim_ctl", "sim/alsa/libasound_module_ctl_nuv_sim.so",
                                   "sim/alsa/alsa_sim_ctl"})
        ASSERT_EQ(symlink((std::string(BUILD_DIR) + "/" + file).c_str(), (build + "/" + file).c_str()), 0) << file;
    std::ofstream(bin + "/cmake") << "#!/bin/sh\necho \"$*\" >>'" << calls << "'\nexit 1\n";
    ASSERT_EQ(chmod((bin + "/cmake").c_str(), 0755), 0);
    const std::string path = "PATH=" + bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    const std::vector<std::string> demo{"/usr/bin/env", path, DEMO_PATH, "--build-dir", build, "--sim"};

    std::ofstream(build + "/CMakeCache.txt");  // configured: a build is "cmake --build"
    std::ofstream(build + "/.demo-built");     // made now: newer than every source
    const FinishedRun unchanged = run_to_end(demo, "status\nexit\n", 60s);
    EXPECT_EQ(unchanged.exit_status, 0) << unchanged.out << unchanged.err;
    EXPECT_NE(unchanged.out.find(" play gain    30\n"), std::string::npos) << unchanged.out;
    std::ifstream none(calls);
    EXPECT_FALSE(none.good()) << "cmake ran with nothing to build";

    ASSERT_EQ(run_to_end({"/usr/bin/touch", "-d", "2000-01-01", build + "/.demo-built"}).exit_status, 0);
    const FinishedRun changed = run_to_end(demo, "status\nexit\n", 60s);
    EXPECT_NE(changed.exit_status, 0) << "the stand-in cmake failed the build";
    std::ifstream called(calls);
    const std::string said((std::istreambuf_iterator<char>(called)), {});
    EXPECT_NE(said.find("--build " + build), std::string::npos) << "no build after a change\n" << said << changed.err;
}
