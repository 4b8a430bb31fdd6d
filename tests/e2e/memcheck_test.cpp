// One whole session of the daemon under valgrind's memcheck, on each
// mixer: start-up, good and bad commands, port stepping, a level changed by
// another program, over-long and broken datagrams, and "exit". Memcheck
// must find no error and no block lost for good.
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#include "both_mixers.h"
#include "e2e.h"

namespace {

constexpr int MEMCHECK_FOUND_ERRORS = 97;  // valgrind's exit status when it reports errors
constexpr auto SLOW = 30s;                 // valgrind runs the daemon many times slower

class Memcheck : public ::testing::TestWithParam<MixerKind> {};
NUV_ON_BOTH_MIXERS(Memcheck);

}  // namespace

TEST_P(Memcheck, DaemonSessionHasNoMemoryErrors)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind cannot run a daemon built with AddressSanitizer";
#endif
    if (std::string(NUV_VALGRIND).empty())
        GTEST_SKIP() << "valgrind is not installed (Debian package valgrind)";
    const std::string log = "/var/tmp/memcheck.log";  // the sandbox's own /var/tmp
    TestMixer mixer(GetParam());
    Controller controller;
    std::optional<Daemon> running;
    mixer.start(running, {NUV_VALGRIND, "--tool=memcheck", "--error-exitcode=97", "--leak-check=full",
                          "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite", "--log-file=" + log});
    Daemon &daemon = *running;
    std::vector<std::string> startup;
    while (startup.size() < 4)
        if (auto a = controller.next_announcement(SLOW))
            startup.push_back(*a);
        else
            break;
    ASSERT_EQ(startup.size(), 4u) << daemon.stderr_text() << read_text(log);

    controller.command("active");
    controller.command("set record(gain) 40");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* record(gain) 40", SLOW));
    controller.command("set play(gain) 150");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 100", SLOW));
    controller.command("set record(port) +");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* record(port) line", SLOW));
    controller.command("set play(port) +");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(port) line", SLOW));
    controller.send("{ not a list");
    controller.command("set record(port) speaker");
    controller.command("set play(gain) " + std::string(9000, '7'));
    controller.send(std::string(3000, 'x') + "\n*/au_ctrl/* set play(gain) 12\r\n");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 12", SLOW));
    // Another program changes the volume once the daemon has set its own.
    ASSERT_TRUE(mixer.wait_level("pcm", 12, SLOW)) << mixer.held("pcm");
    mixer.set_level("pcm", 33);
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 33", SLOW));
    controller.command("set monitor(gain) 70");
    controller.command("exit");

    const auto status = daemon.wait_exit(SLOW);
    ASSERT_TRUE(status) << read_text(log);
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    const std::string report = read_text(log);
    EXPECT_NE(WEXITSTATUS(*status), MEMCHECK_FOUND_ERRORS) << report;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    EXPECT_NE(daemon.stderr_text().find("control message failed"), std::string::npos)
        << "the bad messages were not handled: " << daemon.stderr_text();
}
