// auctl against the real daemon on the simulated OSS mixer and on the
// simulated ALSA card, each case in a sandbox of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <memory>
#include <thread>
#include <tuple>

#include "both_mixers.h"
#include "child.h"
#include "peer.h"

namespace {

std::vector<std::string> auctl(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv{AUCTL_PATH};
    argv.insert(argv.end(), args);
    return argv;
}

// Reads printed lines until one ends in "ELEMENT  VALUE", as auctl prints
// an element ("record gain  40"), after its time or alone.
bool wait_for_line(Child &child, const std::string &element_value)
{
    const std::string &tail = element_value;
    while (const auto line = child.read_line(5s))
        if (line->size() >= tail.size() && line->compare(line->size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

// The daemon started on either mixer and heard: its four start-up
// announcements are out.
class AuctlWithDaemon : public BothMixersDaemon {};
NUV_ON_BOTH_MIXERS(AuctlWithDaemon);

// The same, for cases that do not depend on the mixer: run on one.
class AuctlSession : public BothMixersDaemon {};
INSTANTIATE_TEST_SUITE_P(Mixers, AuctlSession, ::testing::Values(MixerKind::oss), mixer_kind_name);

TEST_P(AuctlWithDaemon, SetChangesTheMixerAndWatchShowsTheAnnouncements)
{
    Child watch(auctl({"watch"}));
    ASSERT_TRUE(wait_for_group_members(3, 5s));  // the daemon, the controller, watch

    const FinishedRun set = run_to_end(auctl({"record", "gain", "40"}));
    ASSERT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "record gain  40\n");  // the daemon's announcement, confirmed
    EXPECT_TRUE(wait_for_line(watch, "record gain  40"));
    EXPECT_TRUE(mixer_->wait_level("mic", 40, 5s)) << mixer_->held("mic");

    // Another program changes the playback volume: the daemon announces it.
    mixer_->set_level("pcm", 60);
    EXPECT_TRUE(wait_for_line(watch, "play gain    60"));
}

TEST_P(AuctlWithDaemon, StatusShowsTheStateAsTextAndJson)
{
    // A port is printed with the gain the daemon announced for it.
    const FinishedRun port = run_to_end(auctl({"record", "port", "+"}));
    ASSERT_EQ(port.exit_status, 0) << port.err;
    EXPECT_EQ(port.out, "record port  line\nrecord gain  0\n");

    const FinishedRun text = run_to_end(auctl({"status"}));
    EXPECT_EQ(text.exit_status, 0) << text.err;
    EXPECT_EQ(text.out, "record port  line\n"
                        "record gain  0\n"
                        "play port    headphone\n"
                        "play gain    30\n");
    const FinishedRun json = run_to_end(auctl({"status", "--json"}));
    EXPECT_EQ(json.exit_status, 0) << json.err;
    EXPECT_EQ(json.out,
              R"({"record":{"port":"line","gain":0},"play":{"port":"headphone","gain":30}})" "\n");
}

// A value the mixer refuses is not announced: the daemon's refusal notice
// gives the reason, auctl says it and fails, and the mixer keeps what it
// held: a refused level, a refused source.
TEST_P(AuctlWithDaemon, RefusedValueIsReportedWithTheDaemonsReason)
{
    mixer_->refuse_source("EBUSY");
    // The next port too, alone and in a session (whose own "state" is
    // answered just after the refused change).
    for (const auto &[args, input] :
         {std::pair<std::vector<std::string>, std::string>{{"record", "port", "line"}, ""},
          {{"record", "port", "+"}, ""},
          {{"session", "--grace", "0.2"}, "record port +\n"}}) {
        std::vector<std::string> argv{AUCTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const FinishedRun port = run_to_end(argv, input);
        EXPECT_EQ(port.exit_status, 1) << args[0] << " " << input << port.out << port.err;
        EXPECT_NE(port.err.find("auctl: the daemon refused record port " + std::string(input.empty() ? args[2] : "+") +
                                ": can't set \"record(port)\": Device or resource busy\n"),
                  std::string::npos)
            << port.err;
        if (input.empty()) {
            EXPECT_EQ(port.out, "");
        }
        EXPECT_TRUE(mixer_->wait_source("microphone", 0ms)) << mixer_->held();
    }

    mixer_->refuse_level_writes("pcm", "EIO");
    const FinishedRun gain = run_to_end(auctl({"play", "gain", "45"}));
    EXPECT_EQ(gain.exit_status, 1) << gain.out << gain.err;
    EXPECT_EQ(gain.err, "auctl: the daemon refused play gain 45: can't set \"play(gain)\": Input/output error\n");
    EXPECT_TRUE(mixer_->wait_level("pcm", 30, 0ms)) << mixer_->held("pcm");
}

// Cases for the simulated OSS mixer alone, which can fail a read or one
// write of an input.
class AuctlOnOss : public BothMixersDaemon {};
INSTANTIATE_TEST_SUITE_P(Mixers, AuctlOnOss, ::testing::Values(MixerKind::oss), mixer_kind_name);

// A port the mixer took whose remembered gain it then refused (on a card,
// the source and the level are one control, refused together): auctl
// shows the port the daemon announced, and fails with the daemon's reason.
TEST_P(AuctlOnOss, PortWhoseRememberedGainIsRefusedShowsThePortAndFails)
{
    ASSERT_EQ(run_to_end(auctl({"record", "port", "line"})).exit_status, 0);
    ASSERT_EQ(run_to_end(auctl({"record", "gain", "55"})).exit_status, 0);
    ASSERT_EQ(run_to_end(auctl({"record", "port", "mic"})).exit_status, 0);
    mixer_->refuse_level_writes("line", "EIO");
    const std::string refused =
        "auctl: the daemon refused record port line: can't set \"record(gain)\": Input/output error\n";
    const FinishedRun run = run_to_end(auctl({"record", "port", "line"}));
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "record port  line\n");
    EXPECT_EQ(run.err, refused);
    EXPECT_TRUE(mixer_->wait_source("line", 0ms)) << mixer_->held();

    // A session prints the port once, as the line's answer, not also as a
    // change it saw.
    ASSERT_EQ(run_to_end(auctl({"record", "port", "mic"})).exit_status, 0);
    const FinishedRun session = run_to_end(auctl({"session", "--grace", "0.2"}), "record port line\n");
    EXPECT_EQ(session.exit_status, 1);
    EXPECT_NE(session.out.find("\nrecord port  line\n"), std::string::npos) << session.out;
    EXPECT_EQ(session.out.find("record port  line"), session.out.rfind("record port  line")) << session.out;
    EXPECT_EQ(session.err, refused);
}

// A gain the mixer took but cannot read back is announced as -1: auctl
// fails, and says that, not that the value was refused.
TEST_P(AuctlOnOss, GainThatCannotBeReadBackIsReportedSo)
{
    mixer_->oss().set("fail", "READ_MIC EIO");
    const FinishedRun run = run_to_end(auctl({"record", "gain", "30"}));
    EXPECT_EQ(run.exit_status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "auctl: the daemon could not read record gain back from the mixer after "
                       "record gain 30 (it announced -1; its standard error says why)\n");
    EXPECT_TRUE(mixer_->wait_level("mic", 30, 0ms)) << mixer_->held("mic");
}

// The daemon ends on exit; after that nothing answers.
TEST_P(AuctlWithDaemon, ExitEndsTheDaemonAndThenNoDaemonAnswers)
{
    const FinishedRun exit = run_to_end(auctl({"exit"}));
    EXPECT_EQ(exit.exit_status, 0) << exit.err;
    const auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status) << "exit did not end the daemon";
    for (const auto &args : {std::vector<std::string>{"status"}, {"play", "gain", "50"}, {"exit"}}) {
        std::vector<std::string> argv{AUCTL_PATH, "--timeout", "0.5"};
        argv.insert(argv.end(), args.begin(), args.end());
        const FinishedRun run = run_to_end(argv);
        EXPECT_EQ(run.exit_status, 1) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("auctl: no daemon answered within 0.5 s", 0), 0u) << run.err;
    }
}

// A port name the daemon does not know is refused before anything is
// sent, naming the ports; one typed in other case, or its beginning, is
// the port, printed with the gain it has.
TEST_P(AuctlWithDaemon, PortNamesAreTakenCaseAsideOrByTheirBeginning)
{
    const FinishedRun unknown = run_to_end(auctl({"record", "port", "speaker"}));
    EXPECT_EQ(unknown.exit_status, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "auctl: record port needs + (the next port) or a port name (microphone, "
                           "line), not 'speaker'\nTry 'auctl --help'.\n");
    EXPECT_EQ(controller_.announcements_for(1500ms), std::vector<std::string>{});

    for (const auto &[typed, source, out] :
         {std::tuple<std::string, std::string, std::string>{"Line", "line", "record port  line\nrecord gain  0\n"},
          {"MIC", "microphone", "record port  microphone\nrecord gain  0\n"},
          {"l", "line", "record port  line\nrecord gain  0\n"}}) {
        const FinishedRun run = run_to_end(auctl({"record", "port", typed}));
        EXPECT_EQ(run.exit_status, 0) << typed << ": " << run.err;
        EXPECT_EQ(run.out, out) << typed;
        EXPECT_TRUE(mixer_->wait_source(source, 5s)) << typed << ": " << mixer_->held();
    }
    EXPECT_EQ(daemon_errors(*daemon_), "");
}

// A value the daemon would make the best of is refused before it is sent.
TEST_P(AuctlWithDaemon, BadValueIsAUsageErrorAndChangesNothing)
{
    const std::string pcm = mixer_->held("pcm");
    for (const char *value : {"abc", "hello world", "-x", "3-", "5%%", "4 0"}) {
        const FinishedRun run = run_to_end(auctl({"play", "gain", value}));
        EXPECT_EQ(run.exit_status, 2) << value;
        EXPECT_NE(run.err.find("play gain needs a whole number from 0 to 100"), std::string::npos)
            << run.err;
    }
    EXPECT_EQ(controller_.announcements_for(1500ms), std::vector<std::string>{});
    EXPECT_EQ(mixer_->held("pcm"), pcm);
}

// A relative change reads the gain the daemon holds and stays within 0..100.
TEST_P(AuctlWithDaemon, RelativeChangeMovesTheGainFromWhatTheDaemonHolds)
{
    for (const auto &[args, out, level] :
         {std::tuple<std::vector<std::string>, std::string, int>{{"play", "gain", "+5"}, "play gain    35\n", 35},
          {{"play", "gain", "--", "-15"}, "play gain    20\n", 20},
          {{"play", "gain", "+200"}, "play gain    100\n", 100}}) {
        std::vector<std::string> argv{AUCTL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const FinishedRun run = run_to_end(argv);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        EXPECT_EQ(run.out, out);
        EXPECT_TRUE(mixer_->wait_level("pcm", level, 5s)) << mixer_->held("pcm");
    }
}

// A level beyond 100 is set as 100, with a note; a percentage is a level.
TEST_P(AuctlWithDaemon, LevelsBeyondTheScaleAndPercentagesAreSet)
{
    for (const auto &[value, out, err, level] :
         {std::tuple<std::string, std::string, std::string, int>{
              "150", "play gain    100\n", "auctl: play gain 150 is beyond 100: setting 100\n", 100},
          {"45%", "play gain    45\n", "", 45}}) {
        const FinishedRun run = run_to_end(auctl({"play", "gain", value}));
        EXPECT_EQ(run.exit_status, 0) << value << ": " << run.err;
        EXPECT_EQ(run.out, out);
        EXPECT_EQ(run.err, err);
        EXPECT_TRUE(mixer_->wait_level("pcm", level, 5s)) << mixer_->held("pcm");
    }
}

// Relative changes are added by the daemon to what the mixer holds: twenty
// at once add twenty, none lost to another that came meanwhile.
TEST_P(AuctlWithDaemon, TwentyStepsAtOnceAddTwenty)
{
    std::vector<std::unique_ptr<Child>> steps;
    for (int i = 0; i < 20; ++i)
        steps.push_back(std::make_unique<Child>(auctl({"--timeout", "10", "play", "gain", "+1"})));
    for (auto &step : steps) {
        const auto status = step->wait_exit(30s);
        ASSERT_TRUE(status) << "a step did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << step->stderr_text();
    }
    EXPECT_TRUE(mixer_->wait_level("pcm", 50, 5s)) << mixer_->held("pcm");
    const FinishedRun held = run_to_end(auctl({"-n", "play", "gain"}));
    EXPECT_EQ(held.out, "50\n") << held.err;
}

TEST_P(AuctlWithDaemon, SessionSendsPipedCommandsAndPrintsWhatTheyCause)
{
    Child session(auctl({"session"}));
    ASSERT_TRUE(wait_for_group_members(3, 5s));
    // Started after the daemon: its state comes first.
    for (const char *state : {"play port    headphone", "record port  microphone", "record gain  0",
                              "play gain    30"}) {
        const auto line = session.read_line(5s);
        ASSERT_TRUE(line);
        EXPECT_EQ(line->substr(line->find(' ') + 1), state);
    }
    // The input stays open: "exit" alone leaves the session, as it leaves a
    // shell; the daemon runs on.
    session.write_stdin("record port +\nset play(gain) 70\nexit\n");

    EXPECT_TRUE(wait_for_line(session, "record port  line"));
    EXPECT_TRUE(wait_for_line(session, "play gain    70"));
    EXPECT_TRUE(mixer_->wait_level("pcm", 70, 5s)) << mixer_->held("pcm");
    const auto session_status = session.wait_exit(10s);
    ASSERT_TRUE(session_status);
    EXPECT_TRUE(WIFEXITED(*session_status) && WEXITSTATUS(*session_status) == 0);
    EXPECT_TRUE(daemon_->running()) << "exit in a session ended the daemon";

    // "stop" ends the daemon, and then the session.
    Child stopping(auctl({"session"}));
    stopping.write_stdin("stop\n");
    const auto daemon_status = daemon_->wait_exit(10s);
    ASSERT_TRUE(daemon_status) << "stop did not end the daemon";
    EXPECT_TRUE(WIFEXITED(*daemon_status) && WEXITSTATUS(*daemon_status) == 0);
    const auto stopped = stopping.wait_exit(10s);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(WIFEXITED(*stopped) && WEXITSTATUS(*stopped) == 0) << stopping.stderr_text();
}

// Without a controller the daemon's watchdog ends it 20 s after start; a
// session keeps it alive past that and past the next check 30 s later.
TEST_P(AuctlSession, SessionKeepsTheDaemonAlivePastItsWatchdog)
{
    Child session(auctl({"session"}));
    std::this_thread::sleep_for(55s);
    EXPECT_TRUE(daemon_->running()) << daemon_->stderr_text();
    session.send_signal(SIGINT);
    const auto status = session.wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

}  // namespace
