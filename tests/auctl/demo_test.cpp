// tools/demo unattended: the daemon starts on the simulated mixer in the
// demo's sandbox, obeys scripted commands, and ends cleanly.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "child.h"

namespace {

struct demo_case {
    const char *name;
    std::string script;
    bool stopped_by_signal;  // no "exit" in the script: the demo ends the daemon
};

void PrintTo(const demo_case &c, std::ostream *os)
{
    *os << c.name;
}

class DemoRun : public ::testing::TestWithParam<demo_case> {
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

// Where LINE first appears in TEXT, npos when it does not.
size_t line_at(const std::string &text, const std::string &line_end)
{
    return text.find(" " + line_end + "\n");
}

TEST_P(DemoRun, DaemonStartsObeysTheScriptAndEndsWithStatusZero)
{
    finished_run run = run_to_end({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--sim",
                                   "--script", dir_ + "/script"},
                                  "", 60s);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    // The four start-up announcements, in their order, then the commands' effects.
    const size_t play_port = line_at(run.out, "play(port) headphone");
    const size_t rec_port = line_at(run.out, "record(port) microphone");
    const size_t rec_gain0 = line_at(run.out, "record(gain) 0");
    const size_t play_gain = line_at(run.out, "play(gain) 30");
    const size_t rec_gain40 = line_at(run.out, "record(gain) 40");
    ASSERT_NE(play_port, std::string::npos) << run.out;
    EXPECT_LT(play_port, rec_port) << run.out;
    EXPECT_LT(rec_port, rec_gain0) << run.out;
    EXPECT_LT(rec_gain0, play_gain) << run.out;
    EXPECT_LT(play_gain, rec_gain40) << run.out;
    EXPECT_NE(run.out.find("\n0x2828\n"), std::string::npos)
        << "the simulated microphone level after set record(gain) 40\n" << run.out;
    EXPECT_NE(line_at(run.out, "play(gain) 60"), std::string::npos)
        << "the volume changed by another program was not announced\n" << run.out;

    EXPECT_NE(run.err.find("demo: nuv_audioctl ended with status 0"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("stopping nuv_audioctl with SIGTERM") != std::string::npos,
              GetParam().stopped_by_signal)
        << run.err;
}

const std::string commands = "record gain 40\n"
                             "!mixer get mic\n"
                             "!mixer set pcm 60\n"
                             "!sleep 1.5\n";

// Typed at a terminal, "exit" ends the daemon and the demo, without waiting
// for another line or the end of input.
TEST(DemoTyped, ExitEndsTheDemoWhileInputStaysOpen)
{
    Child demo({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--sim"});
    demo.write_stdin("status\nrecord gain 40\nexit\n");
    const auto status = demo.wait_exit(30s);
    ASSERT_TRUE(status) << "the demo waits for more input after exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << demo.stderr_text();
    const std::string out = demo.rest_of_stdout();
    EXPECT_NE(out.find(" record(gain) 40\n"), std::string::npos) << out;
    EXPECT_NE(demo.stderr_text().find("demo: nuv_audioctl ended with status 0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scripts, DemoRun,
                         ::testing::Values(demo_case{"EndingWithExit", commands + "exit\n", false},
                                           demo_case{"EndingWithoutExit", commands, true}));

}  // namespace

// tools/demo --alsa: the daemon on the simulated ALSA card, amixer as the
// other program.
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
    finished_run run = run_to_end({DEMO_PATH, "--no-build", "--build-dir", BUILD_DIR, "--alsa", "--script", script},
                                  "", 60s);
    unlink(script.c_str());
    rmdir(dir);
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("nuv_audioctl: mixer: ALSA card \"default\" (Simulated card)"), std::string::npos)
        << run.err;
    EXPECT_NE(line_at(run.out, "record(gain) 40"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n12 12\n"), std::string::npos) << "the card's microphone after gain 40\n" << run.out;
    EXPECT_NE(line_at(run.out, "play(gain) 60"), std::string::npos) << run.out;
}
