// auctl as a program, against a test peer on the control group. Each test
// runs in a sandbox of its own, so the group and port are private to it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "child.h"
#include "peer.h"

namespace {

const std::string AUCTL = AUCTL_PATH;

std::vector<std::string> auctl(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv{AUCTL};
    argv.insert(argv.end(), args);
    return argv;
}

// The time stamp is checked by its form; its value is the clock's.
// After it, the element and its value as auctl status prints them.
const std::regex plain_line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (\S+ \S+) +(.*))");

// A watch or session that has joined the group next to the peer.
std::unique_ptr<Child> start_listening(std::vector<std::string> argv)
{
    auto child = std::make_unique<Child>(argv);
    EXPECT_TRUE(wait_for_group_members(2, 5s)) << "auctl did not join the group";
    return child;
}

// Answers "state" as the daemon does: its four announcements.
void answer_state(const Peer &peer, const std::string &record_port = "microphone")
{
    for (const std::string &ann : {std::string("play(port) headphone"), "record(port) " + record_port,
                                   std::string("record(gain) 0"), std::string("play(gain) 30")})
        peer.send("*/au_ctrl/* " + ann);
}

int exit_status(Child &child)
{
    const auto status = child.wait_exit(10s);
    if (!status || !WIFEXITED(*status))
        return -1;
    return WEXITSTATUS(*status);
}

// One command on the command line gives exactly one datagram.
struct SendCase {
    std::vector<std::string> args;
    std::string datagram;
};

void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << "auctl";
    for (const auto &arg : c.args)
        *os << ' ' << arg;
}

class AuctlSends : public ::testing::TestWithParam<SendCase> {};

TEST_P(AuctlSends, OneDatagramWithTheAddressWordAndTheCommandText)
{
    Peer peer;
    std::vector<std::string> argv{AUCTL};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const FinishedRun run = run_to_end(argv);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(peer.receive(5s), GetParam().datagram);
    EXPECT_EQ(peer.receive(200ms), std::nullopt) << "more than one datagram";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AuctlSends,
    ::testing::Values(
        SendCase{{"record", "gain", "40", "--no-wait"}, "*/au_ctrl/* set record(gain) 40"},
        SendCase{{"--no-wait", "record", "port", "+"}, "*/au_ctrl/* set record(port) +"},
        SendCase{{"play", "gain", "070", "--no-wait"}, "*/au_ctrl/* set play(gain) 70"},
        SendCase{{"play", "port", "line", "--no-wait"}, "*/au_ctrl/* set play(port) line"},
        // the monitor gain is never announced, so nothing is waited for
        SendCase{{"monitor", "gain", "10"}, "*/au_ctrl/* set monitor(gain) 10"},
        SendCase{{"set", "monitor(gain)", "5"}, "*/au_ctrl/* set monitor(gain) 5"},
        SendCase{{"set", "record(gain)", "40", "--no-wait"}, "*/au_ctrl/* set record(gain) 40"},
        SendCase{{"active", "--no-wait"}, "*/au_ctrl/* active"},
        SendCase{{"exit", "--no-wait"}, "*/au_ctrl/* exit"},
        SendCase{{"send", "set", "record(port)", "+"}, "*/au_ctrl/* set record(port) +"},
        SendCase{{"send", "set monitor(gain) {1 2}"}, "*/au_ctrl/* set monitor(gain) {1 2}"},
        SendCase{{"send", "set", "play(gain)", "abc"}, "*/au_ctrl/* set play(gain) abc"},
        SendCase{{"--group", "225.2.0.1", "--port", "5010", "--no-wait", "active"},
                  "*/au_ctrl/* active"}));

TEST(AuctlPort, SendsToTheGivenPortOnly)
{
    Peer usual;
    Peer other(6000);
    const FinishedRun run = run_to_end(auctl({"--port", "6000", "--no-wait", "active"}));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(other.receive(5s), "*/au_ctrl/* active");
    EXPECT_EQ(usual.receive(200ms), std::nullopt);
}

TEST(AuctlWatch, PrintsAnnouncementsOnlyAndEndsOnInterrupt)
{
    Peer peer;
    auto watch = start_listening(auctl({"watch"}));
    // The daemon's announcements among commands (what auctl itself or
    // another controller sends) and foreign datagrams.
    for (const char *datagram : {"*/au_ctrl/* set record(gain) 40", "*/au_ctrl/* active",
                                 "*/au_ctrl/* record(gain) 40", "hello", "/au_ctrl/ play(gain) 9",
                                 "*/au_ctrl/* record(port) ", "*/au_ctrl/* play(port) line"})
        peer.send(datagram);

    std::vector<std::pair<std::string, std::string>> printed;
    for (int i = 0; i < 3; ++i) {
        const auto line = watch->read_line(5s);
        ASSERT_TRUE(line) << "only " << i << " lines";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, plain_line)) << *line;
        printed.emplace_back(m[1], m[2]);
    }
    const decltype(printed) expected{{"record gain", "40"}, {"record port", ""}, {"play port", "line"}};
    EXPECT_EQ(printed, expected);

    watch->send_signal(SIGINT);
    EXPECT_EQ(exit_status(*watch), 0);
    EXPECT_EQ(watch->rest_of_stdout(), "") << "a non-announcement was printed";
}

TEST(AuctlWatch, CountEndsItAndJsonGivesOneObjectPerLine)
{
    Peer peer;
    auto watch = start_listening(auctl({"watch", "--json", "--count", "2"}));
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    answer_state(peer);  // shown first, not counted
    peer.send("*/au_ctrl/* active");
    peer.send("*/au_ctrl/* play(gain) 6\"0");
    peer.send("*/au_ctrl/* record(port) line");
    peer.send("*/au_ctrl/* record(gain) 1");
    EXPECT_EQ(exit_status(*watch), 0);
    const std::string out = watch->rest_of_stdout();
    // The shape of status --json, gains as numbers; what is no number as text.
    const std::regex json_lines(
        R"j(\{"time":"[-0-9T:.+]{29}","play":\{"port":"headphone"\}\}
\{"time":"[-0-9T:.+]{29}","record":\{"port":"microphone"\}\}
\{"time":"[-0-9T:.+]{29}","record":\{"gain":0\}\}
\{"time":"[-0-9T:.+]{29}","play":\{"gain":30\}\}
\{"time":"[-0-9T:.+]{29}","play":\{"gain":"6\\"0"\}\}
\{"time":"[-0-9T:.+]{29}","record":\{"port":"line"\}\}
)j");
    EXPECT_TRUE(std::regex_match(out, json_lines)) << out;
}

TEST(AuctlWatch, TimeoutEndsItWithStatusZero)
{
    Peer peer;
    const FinishedRun run = run_to_end(auctl({"watch", "--timeout", "0.3"}));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
}

// A --count not reached by the --timeout is a failure a script must see.
TEST(AuctlWatch, TimeoutBeforeTheCountFails)
{
    Peer peer;
    auto watch = start_listening(auctl({"watch", "--count", "2", "--timeout", "3"}));
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    answer_state(peer);
    peer.send("*/au_ctrl/* record(gain) 5");
    EXPECT_EQ(exit_status(*watch), 1);
    const std::string out = watch->rest_of_stdout();
    EXPECT_TRUE(std::regex_search(out, std::regex(R"( record gain  5\n$)"))) << out;
    EXPECT_EQ(watch->stderr_text(), "auctl: watch: 1 of 2 announcements came within 3 s\n");
}

TEST(AuctlSession, PrintsAnnouncementsThatComeInTheGrace)
{
    Peer peer;
    auto session = start_listening(auctl({"session", "--grace", "3"}));
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* active");
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    answer_state(peer);
    for (int i = 0; i < 4; ++i)
        session->read_line(5s);
    session->close_stdin();
    peer.send("*/au_ctrl/* record(gain) 40");
    const auto line = session->read_line(5s);
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*line, m, plain_line)) << *line;
    EXPECT_EQ(m[1], "record gain");
    EXPECT_EQ(m[2], "40");
    EXPECT_EQ(exit_status(*session), 0) << session->stderr_text();
    EXPECT_EQ(session->rest_of_stdout(), "");
}

// A session's input against a stand-in daemon: each change waits for its
// answer, and the session's status says whether every line went well.
struct SessionCase {
    const char *name;
    FakeDaemon::Behaviour how;
    std::string input;
    bool close_input;                 // false: the input stays open ("exit" must end it)
    std::vector<std::string> heard;   // the command texts the daemon heard, "active" aside
    int status;
    std::vector<std::string> err;     // parts of standard error; none: it must be empty
};

void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.name;
}

class AuctlSessionAnswer : public ::testing::TestWithParam<SessionCase> {};

TEST_P(AuctlSessionAnswer, WaitsForEachChangeAndFailsWhenOneFails)
{
    const SessionCase &c = GetParam();
    FakeDaemon daemon(c.how);
    auto session = start_listening(auctl({"--timeout", "0.4", "session", "--grace", "0.3"}));
    session->write_stdin(c.input);
    if (c.close_input)
        session->close_stdin();
    EXPECT_EQ(exit_status(*session), c.status);
    EXPECT_EQ(daemon.heard(), c.heard);
    const std::string err = session->stderr_text();
    EXPECT_EQ(err.empty(), c.err.empty()) << err;
    for (const std::string &part : c.err)
        EXPECT_NE(err.find(part), std::string::npos) << err;
}

const std::vector<std::string> state_only{"state"};

INSTANTIATE_TEST_SUITE_P(
    Inputs, AuctlSessionAnswer,
    ::testing::Values(
        // blank lines and comments skipped; a pasted auctl command line, a
        // carriage return from a DOS file and a last line without its line
        // end all count
        SessionCase{"EveryChangeTaken", {},
                     "record gain 40\n\n  # a comment\nauctl play port +\r\nauctl set 'play(gain)' 7\nstop",
                     true, {"state", "set record(gain) 40", "set play(port) +", "set play(gain) 7", "exit"},
                     0, {}},
        // the words of a shell leave the session, the daemon runs on; only
        // stop (or auctl's one-shot word, sent raw) ends it
        SessionCase{"ExitLeavesTheSession", {}, "record gain 40\nexit\nrecord gain 41\n", false,
                     {"state", "set record(gain) 40"}, 0, {}},
        SessionCase{"QuitLeavesTheSession", {}, "auctl quit\nrecord gain 41\n", false, state_only, 0, {}},
        SessionCase{"StopEndsTheDaemon", {}, "stop\nrecord gain 41\n", false, {"state", "exit"}, 0, {}},
        SessionCase{"SendExitEndsTheDaemon", {}, "send exit\nrecord gain 41\n", false, {"state", "exit"}, 0,
                     {}},
        SessionCase{"ValueNotTaken", {true, {"line"}, -1}, "record port Line\nrecord gain 40\n", true,
                     {"state", "set record(port) line", "state", "set record(gain) 40"}, 1,
                     {"auctl: the daemon did not take record port Line; record port is microphone"}},
        SessionCase{"NoDaemon", {false, {}, -1}, "record gain 40\n", true,
                     {"state", "set record(gain) 40", "state"}, 1,
                     {"auctl: no daemon answered within 0.4 s"}},
        SessionCase{"NoDaemonAndNoInput", {false, {}, -1}, "", true, state_only, 1,
                     {"auctl: no daemon answered"}},
        SessionCase{"DaemonGoesAway", {true, {}, 1}, "record gain 40\nrecord gain 41\n", true,
                     {"state", "set record(gain) 40", "set record(gain) 41", "state"}, 1,
                     {"auctl: no daemon answered within 0.4 s", "auctl: the daemon has gone"}},
        // only a line that looks like a raw command text is pointed to "send"
        SessionCase{"LineThatIsNoCommand", {}, "hello there\nrecord gain 40\nrecord port speaker\n", true,
                     {"state", "set record(gain) 40"}, 1,
                     {"auctl: unknown command 'hello'\n",
                      "auctl: record port needs + (the next port) or a port name (microphone, line), "
                      "not 'speaker'\n"}},
        SessionCase{"LinesThatLookRaw", {},
                     "*/au_ctrl/* active\nset record(gain) {1 2}\nadd play(gain) 5\nstate now\n", true,
                     state_only, 1,
                     {"auctl: unknown command '*/au_ctrl/*' (raw command texts go with \"send\")\n",
                      "auctl: set needs a TAG and a VALUE, e.g. auctl set 'record(gain)' 40 (or auctl "
                      "record gain 40) (raw command texts go with \"send\")\n",
                      "auctl: unknown command 'add' (raw command texts go with \"send\")\n",
                      "auctl: unknown command 'state' (raw command texts go with \"send\")\n"}},
        // a line is quoted with its escape sequences made harmless
        SessionCase{"UnfinishedQuoteShownVisibly", {}, "record gain \"\x1b[2J\nrecord port \x1b]2;x\a\n",
                     true, state_only, 1,
                     {"auctl: unfinished \"...\" quote: record gain \"\\x1b[2J\n",
                      "record port needs + (the next port) or a port name (microphone, line), "
                      "not '\\x1b]2;x\\x07'"}},
        SessionCase{"HelpLine", {}, "--help\nrecord gain --help\n", true, state_only, 1,
                     {"auctl: --help and --version go on auctl's own command line, not on a "
                      "session's lines"}},
        SessionCase{"LinesOfFormFeedAndVerticalTab", {}, "\f\n\v\nrecord gain 40\n", true,
                     {"state", "set record(gain) 40"}, 0, {}},
        SessionCase{"RelativeChanges", {}, "play gain +5\nrecord gain -10\n", true,
                     {"state", "add play(gain) 5", "add record(gain) -10"}, 0, {}},
        // a level beyond 100 is set as 100, and said
        SessionCase{"LevelBeyondAHundred", {}, "play gain 150\n", true, {"state", "set play(gain) 100"}, 0,
                     {"auctl: play gain 150 is beyond 100: setting 100\n"}},
        // a value refused before it is sent fails the session too; "exit"
        // is the last thing it sends, though the input stays open
        SessionCase{"AuctlsWordsUntilStop", {},
                     "record gain 40\nplay port +\nrecord gain abc\nstatus\nmonitor gain 9\n"
                     "send set play(gain) {1 2}\nstop\nrecord gain 41\n",
                     false,
                     {"state", "set record(gain) 40", "set play(port) +", "state", "set monitor(gain) 9",
                      "set play(gain) {1 2}", "exit"},
                     1, {"auctl: record gain needs a whole number from 0 to 100"}}),
    [](const ::testing::TestParamInfo<SessionCase> &info) { return info.param.name; });

// A session's line prints what auctl prints for it on the command line
// (status's table, -n's bare value, a change's confirmation, nothing with
// -q), and its answer is not shown again as a change; help lists the
// session's words.
TEST(AuctlSession, EachLinePrintsWhatAuctlPrintsForIt)
{
    FakeDaemon daemon({});
    const FinishedRun run = run_to_end(
        auctl({"--timeout", "0.5", "session", "--grace", "0.3"}),
        "status\n-n play gain\nrecord gain 40\n-n record gain 41\n-q record gain 42\n--json status\nhelp\n");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::istringstream lines(run.out);
    std::string line;
    for (const char *first : {"play port    headphone", "record port  microphone", "record gain  0",
                              "play gain    30"}) {
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, plain_line) && line.find(first) != std::string::npos)
            << line << "\n" << run.out;
    }
    const std::string rest(std::istreambuf_iterator<char>(lines), {});
    EXPECT_EQ(rest.substr(0, std::min(rest.size(), rest.find("Type one command"))),
              "record port  microphone\nrecord gain  0\nplay port    headphone\nplay gain    30\n"
              "30\n"
              "record gain  40\n"
              "41\n"
              R"({"record":{"port":"microphone","gain":42},"play":{"port":"headphone","gain":30}})" "\n")
        << run.out;
    EXPECT_NE(rest.find("exit, quit"), std::string::npos) << run.out;
}

// Another client's "state" makes the daemon repeat the four elements:
// watch shows the changes only, unless --all.
class AuctlWatchRepeats : public ::testing::TestWithParam<bool> {};

TEST_P(AuctlWatchRepeats, AreShownWithAllOnly)
{
    const bool all = GetParam();
    Peer peer;
    auto watch = start_listening(all ? auctl({"watch", "--all", "--count", "5"})
                                     : auctl({"watch", "--count", "1"}));
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    answer_state(peer);
    answer_state(peer);  // another client's state: nothing changed
    peer.send("*/au_ctrl/* refused set record(port) speaker");  // no element: never shown
    peer.send("*/au_ctrl/* play(gain) 31");
    EXPECT_EQ(exit_status(*watch), 0) << watch->stderr_text();
    const std::string out = watch->rest_of_stdout();
    std::istringstream lines(out);
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, plain_line)) << line;
        shown.push_back(m[1].str() + " " + m[2].str());
    }
    std::vector<std::string> expected{"play port headphone", "record port microphone", "record gain 0",
                                      "play gain 30"};
    if (all) {
        const std::vector<std::string> state = expected;
        expected.insert(expected.end(), state.begin(), state.end());
    }
    expected.push_back("play gain 31");
    EXPECT_EQ(shown, expected) << out;
}

INSTANTIATE_TEST_SUITE_P(Views, AuctlWatchRepeats, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "All" : "ChangesOnly";
                         });

TEST(AuctlSession, KeepsSendingActiveWhileInputStaysOpen)
{
    Peer peer;
    auto session = start_listening(auctl({"session"}));
    const auto first = peer.receive(5s);
    ASSERT_EQ(first, "*/au_ctrl/* active");
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    const auto start = std::chrono::steady_clock::now();
    // The daemon's watchdog allows 20 s before its first check: the next
    // "active" must come well within that, and not in a hurry.
    const auto second = peer.receive(19s);
    ASSERT_EQ(second, "*/au_ctrl/* active");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);

    session->send_signal(SIGTERM);
    EXPECT_EQ(exit_status(*session), 0);
}

TEST(AuctlSession, InterruptEndsItAtOnce)
{
    Peer peer;
    auto session = start_listening(auctl({"session"}));
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* active");
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    session->send_signal(SIGINT);
    EXPECT_EQ(exit_status(*session), 0);
}

// A session's first line waits for the answer to its own "state", however
// late it comes: a "+" sent before it would take that answer for the
// change's.
TEST(AuctlSession, SendsNoLineBeforeItsStateIsAnswered)
{
    Peer peer;
    auto session = start_listening(auctl({"--timeout", "5", "session", "--grace", "0.3"}));
    session->write_stdin("record gain 40\n");
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* active");
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    std::optional<std::string> early;
    while ((early = peer.receive(700ms)) && *early == "*/au_ctrl/* active") {
    }
    EXPECT_EQ(early, std::nullopt) << "sent before the state was answered";
    answer_state(peer);
    std::optional<std::string> next;
    while ((next = peer.receive(5s)) && next->rfind("*/au_ctrl/* set ", 0) != 0) {
    }
    EXPECT_EQ(next, "*/au_ctrl/* set record(gain) 40");
    peer.send("*/au_ctrl/* record(gain) 40");
    session->close_stdin();
    EXPECT_EQ(exit_status(*session), 0) << session->stderr_text();
}

// A closed standard input is an empty one: the socket must not take its
// descriptor and be read as input.
TEST(AuctlSession, ClosedInputEndsItAfterTheGrace)
{
    Peer peer;
    const FinishedRun run = run_to_end(
        {"/bin/sh", "-c", "exec \"$0\" --timeout 0.2 session --grace 0.2 <&-", AUCTL});
    EXPECT_EQ(run.exit_status, 1) << run.err;  // no daemon answered
    EXPECT_EQ(run.err, "auctl: no daemon answered; waiting for announcements\n");
    EXPECT_EQ(peer.receive(5s), "*/au_ctrl/* active");
    EXPECT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    EXPECT_EQ(peer.receive(200ms), std::nullopt);
}

// The peer plays the daemon: it hears auctl's command and answers it, or
// not. One case per way a command can end.
struct AnswerCase {
    const char *name;
    std::vector<std::string> args;
    std::string command;                  // the datagram auctl sends first
    std::vector<std::string> answer;      // what the peer announces then
    bool answers_state;                   // the peer answers the "state" that follows
    int status;
    std::string out;                      // standard output, exactly
    std::string err;                      // part of standard error; "" when it must be empty
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class AuctlAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AuctlAnswer, IsConfirmedOrExplained)
{
    const AnswerCase &c = GetParam();
    Peer peer;
    std::vector<std::string> argv{AUCTL, "--timeout", "0.5"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv);
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* " + c.command);
    for (const std::string &ann : c.answer)
        peer.send("*/au_ctrl/* " + ann);
    for (size_t i = 0; i < c.answer.size(); ++i)
        peer.receive(1s);  // our own, looped back
    if (c.command != "state") {  // unconfirmed: auctl asks for the state next
        const auto next = peer.receive(c.status == 0 ? 500ms : 5s);
        if (c.status != 0)
            ASSERT_EQ(next, "*/au_ctrl/* state");
        else
            EXPECT_EQ(next, std::nullopt) << "confirmed, yet more was sent";
    }
    if (c.answers_state)
        answer_state(peer);
    EXPECT_EQ(exit_status(child), c.status);
    EXPECT_EQ(child.rest_of_stdout(), c.out);
    const std::string err = child.stderr_text();
    if (c.err.empty())
        EXPECT_EQ(err, "");
    else
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AuctlAnswer,
    ::testing::Values(
        AnswerCase{"GainConfirmed", {"record", "gain", "40"}, "set record(gain) 40",
                    {"record(gain) 40"}, false, 0, "record gain  40\n", ""},
        AnswerCase{"NextPortConfirmedByAnyNameWithItsGain", {"play", "port", "+"}, "set play(port) +",
                    {"play(port) line", "play(gain) 25"}, false, 0, "play port    line\nplay gain    25\n", ""},
        AnswerCase{"BareValuesOfAPortAndItsGain", {"-n", "record", "port", "+"}, "set record(port) +",
                    {"record(port) line", "record(gain) 25"}, false, 0, "line\n25\n", ""},
        AnswerCase{"SetFormConfirmed", {"set", "play(gain)", "7"}, "set play(gain) 7",
                    {"play(gain) 7"}, false, 0, "play gain    7\n", ""},
        AnswerCase{"NoDaemon", {"record", "gain", "40"}, "set record(gain) 40", {}, false, 1, "",
                    "auctl: no daemon answered within 0.5 s"},
        // another element, or the element with another value, is no confirmation
        AnswerCase{"PortRefused", {"record", "port", "line"}, "set record(port) line",
                    {"record(gain) 0", "record(port) microphone"}, true, 1, "",
                    "auctl: the daemon did not take record port line; record port is microphone"},
        // another client's "state" answered at the same moment says nothing of "+"
        AnswerCase{"NextRecordPortAndAStateAnswer", {"record", "port", "+"}, "set record(port) +",
                    {"play(port) headphone", "record(port) microphone", "record(gain) 0", "play(gain) 30"},
                    true, 1, "", "auctl: the daemon did not take record port +; record port is microphone"},
        AnswerCase{"NextPlayPortAndAStateAnswer", {"play", "port", "+"}, "set play(port) +",
                    {"play(port) headphone", "record(port) microphone", "record(gain) 0", "play(gain) 30"},
                    true, 1, "", "auctl: the daemon did not take play port +; play port is headphone"},
        AnswerCase{"StatusText", {"status"}, "state", {}, true, 0,
                    "record port  microphone\nrecord gain  0\nplay port    headphone\nplay gain    30\n", ""},
        AnswerCase{"StatusJson", {"status", "--json"}, "state", {}, true, 0,
                    R"({"record":{"port":"microphone","gain":0},"play":{"port":"headphone","gain":30}})" "\n", ""},
        AnswerCase{"StatusNoDaemon", {"status"}, "state", {}, false, 1, "", "auctl: no daemon answered"},
        AnswerCase{"StatusIncomplete", {"status"}, "state", {"record(gain) 3"}, false, 1,
                    "record gain  3\n", "auctl: the daemon's answer was incomplete"},
        AnswerCase{"OneElement", {"play", "port"}, "state", {}, true, 0, "play port    headphone\n", ""},
        // without a command, the status; --json and -n before the command
        AnswerCase{"NoCommandIsStatus", {}, "state", {}, true, 0,
                    "record port  microphone\nrecord gain  0\nplay port    headphone\nplay gain    30\n", ""},
        AnswerCase{"JsonBeforeNoCommand", {"--json"}, "state", {}, true, 0,
                    R"({"record":{"port":"microphone","gain":0},"play":{"port":"headphone","gain":30}})" "\n", ""},
        AnswerCase{"BareValueOfOneElement", {"-n", "play", "gain"}, "state", {}, true, 0, "30\n", ""},
        AnswerCase{"BareValuesOfTheStatus", {"--value"}, "state", {}, true, 0, "microphone\n0\nheadphone\n30\n", ""}));

// active and exit are not answered: a "state" first shows that a daemon is
// there; the command goes out whether or not one answered.
TEST(AuctlUnanswered, AsksForTheStateFirstAndSendsTheCommandAnyway)
{
    for (const bool daemon_there : {true, false}) {
        Peer peer;
        Child child(auctl({"--timeout", "0.5", "exit"}));
        ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
        if (daemon_there)
            answer_state(peer);
        std::optional<std::string> datagram;
        while ((datagram = peer.receive(5s)) && *datagram != "*/au_ctrl/* exit") {
        }
        EXPECT_EQ(datagram, "*/au_ctrl/* exit");
        EXPECT_EQ(exit_status(child), daemon_there ? 0 : 1);
        EXPECT_EQ(child.rest_of_stdout(), "");
        const std::string err = child.stderr_text();
        EXPECT_EQ(err.find("no daemon answered") != std::string::npos, !daemon_there) << err;
    }
}

TEST(AuctlWatch, SaysSoWhenNoDaemonAnswersAndGoesOnWaiting)
{
    Peer peer;
    auto watch = start_listening(auctl({"--timeout", "0.3", "watch", "--count", "1"}));
    ASSERT_EQ(peer.receive(5s), "*/au_ctrl/* state");
    std::this_thread::sleep_for(600ms);
    peer.send("*/au_ctrl/* record(gain) 5");  // a daemon that comes later
    EXPECT_EQ(exit_status(*watch), 0);
    std::smatch m;
    const std::string out = watch->rest_of_stdout();
    EXPECT_TRUE(std::regex_match(out, m, std::regex(R"(\S+ record gain  5\n)"))) << out;
    EXPECT_EQ(watch->stderr_text(), "auctl: no daemon answered; waiting for announcements\n");
}

// Single commands against a stand-in daemon: relative changes read the
// gain first; -q keeps a change that took quiet.
struct ChangeCase {
    const char *name;
    FakeDaemon::Behaviour how;
    std::vector<std::string> args;
    std::vector<std::string> heard;
    int status;
    std::string out;
    std::string err;  // part of standard error; "" when it must be empty
};

void PrintTo(const ChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class AuctlChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(AuctlChange, EndsAsTheDaemonAnswers)
{
    const ChangeCase &c = GetParam();
    FakeDaemon daemon(c.how);
    std::vector<std::string> argv{AUCTL, "--timeout", "0.5"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const FinishedRun run = run_to_end(argv);
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
    if (c.err.empty())
        EXPECT_EQ(run.err, "");
    else
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // auctl may end before the stand-in has read what it sent (--no-wait).
    for (const auto until = std::chrono::steady_clock::now() + 2s;
         daemon.heard().size() < c.heard.size() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(daemon.heard(), c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AuctlChange,
    ::testing::Values(
        ChangeCase{"RelativeUp", {}, {"play", "gain", "+5"}, {"add play(gain) 5"}, 0,
                    "play gain    35\n", ""},
        ChangeCase{"RelativeDownStopsAtZero", {}, {"record", "gain", "-10"}, {"add record(gain) -10"},
                    0, "record gain  0\n", ""},
        ChangeCase{"RelativeUpStopsAtAHundred", {}, {"set", "play(gain)", "+90"},
                    {"add play(gain) 90"}, 0, "play gain    100\n", ""},
        ChangeCase{"RelativeInPercent", {}, {"play", "gain", "5%-"}, {"add play(gain) -5"}, 0,
                    "play gain    25\n", ""},
        ChangeCase{"RelativeNoDaemon", {false, {}, -1}, {"play", "gain", "+5"}, {"add play(gain) 5", "state"}, 1, "",
                    "auctl: no daemon answered within 0.5 s"},
        // a daemon without "add" ignores it: the state it answers shows the gain as it was
        ChangeCase{"RelativeIgnored", {true, {"5"}, -1}, {"record", "gain", "+5"}, {"add record(gain) 5", "state"},
                    1, "", "auctl: the daemon did not take record gain +5; record gain is 0 (a daemon without "
                    "the command word \"add\" ignores a change such as +5"},
        ChangeCase{"RelativeWithoutWaiting", {}, {"--no-wait", "play", "gain", "-3"}, {"add play(gain) -3"}, 0,
                    "", ""},
        // an unknown port name is refused before anything is sent
        ChangeCase{"UnknownPortNotSent", {}, {"play", "port", "speaker"}, {}, 2, "",
                    "auctl: play port needs + (the next port) or a port name (headphone, line), not 'speaker'"},
        ChangeCase{"PortByItsBeginning", {}, {"record", "port", "LI"}, {"set record(port) line"}, 0,
                    "record port  line\nrecord gain  0\n", ""},
        ChangeCase{"QuietWhenTaken", {}, {"-q", "record", "gain", "40"}, {"set record(gain) 40"}, 0, "", ""},
        ChangeCase{"QuietSaysWhenNotTaken", {true, {"line"}, -1}, {"record", "port", "line", "-q"},
                    {"set record(port) line", "state"}, 1, "",
                    "auctl: the daemon did not take record port line; record port is microphone"}),
    [](const ::testing::TestParamInfo<ChangeCase> &info) { return info.param.name; });

// Output that cannot be written (a full disk: /dev/full) is said once and
// fails the command; watch and session end at the first such write.
class AuctlFullOutput : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(AuctlFullOutput, SaysSoAndFails)
{
    FakeDaemon daemon({});
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" --timeout 0.5 \"$@\" >/dev/full", AUCTL};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    const FinishedRun run = run_to_end(argv, "", 5s);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(run.err, "auctl: cannot write standard output: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AuctlFullOutput,
    ::testing::Values(std::vector<std::string>{"status"}, std::vector<std::string>{"status", "--json"},
                      std::vector<std::string>{"record", "gain", "40"},
                      std::vector<std::string>{"play", "port"}, std::vector<std::string>{"--help"},
                      // without the end at the first write, these would end with 0
                      std::vector<std::string>{"watch", "--timeout", "3"},
                      std::vector<std::string>{"session", "--grace", "3"}));

// With no daemon, the whole wait (the announcement, then the state) stays
// within --timeout, and the message names that time.
TEST(AuctlNoDaemon, WaitsNoLongerThanTheTimeoutItReports)
{
    Peer peer;
    const auto start = std::chrono::steady_clock::now();
    const FinishedRun run = run_to_end(auctl({"--timeout", "2", "record", "gain", "40"}));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err.rfind("auctl: no daemon answered within 2 s", 0), 0u) << run.err;
    EXPECT_GE(waited, 1900ms);
    // Waiting the whole time twice (for the announcement, then for the
    // state) would take 4 s; the rest is room for a busy machine.
    EXPECT_LT(waited, 3500ms);
}

// The daemon's datagrams never leave the host: one from another host's
// address is forged, and auctl shows none.
TEST(AuctlWatch, TakesAnnouncementsFromThisHostOnly)
{
    Peer peer;
    auto watch = start_listening(auctl({"--timeout", "0.2", "watch", "--timeout", "1.5"}));
    try {
        Peer::send_from("10.9.9.9", "*/au_ctrl/* record(gain) 66");
    } catch (const std::exception &e) {
        watch->kill_all();
        GTEST_SKIP() << e.what();
    }
    peer.send("*/au_ctrl/* record(gain) 55");
    EXPECT_EQ(exit_status(*watch), 0);
    const std::string out = watch->rest_of_stdout();
    EXPECT_NE(out.find(" record gain  55\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" record gain  66"), std::string::npos) << out;
}

// Without a multicast route (a network namespace of its own, loopback
// down) joining and sending fail; auctl says so and ends non-zero.
class AuctlWithoutRoute : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(AuctlWithoutRoute, FailsWithAClearMessage)
{
    std::vector<std::string> argv{"/usr/bin/unshare", "--net", AUCTL};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    const FinishedRun run = run_to_end(argv);
    if (run.exit_status != 0 && run.err.find("unshare:") != std::string::npos)
        GTEST_SKIP() << "cannot make a network namespace here: " << run.err;
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(run.err.find("auctl: cannot join the multicast group 225.2.0.1:5010") == 0 ||
                run.err.find("auctl: cannot send to 225.2.0.1:5010") == 0)
        << run.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, AuctlWithoutRoute,
                         ::testing::Values(std::vector<std::string>{"watch"},
                                           std::vector<std::string>{"session"},
                                           std::vector<std::string>{"active"}));

TEST(AuctlUsage, BadArgumentsGiveAUsageMessageAndStatusTwo)
{
    // the last ones quote escape sequences, which must not reach the terminal
    for (const auto &args : {std::vector<std::string>{"record", "port", "speaker"}, {"bogus"}, {"set", "volume", "3"},
                             {"watch", "--count", "x"}, {"--port", "0", "active"},
                             {"record", "port", "\x1b]2;pwned\a"}, {"--timeout", "\x1b[2J", "status"},
                             {"\x9b" "2J"}}) {
        std::vector<std::string> argv{AUCTL};
        argv.insert(argv.end(), args.begin(), args.end());
        const FinishedRun run = run_to_end(argv);
        EXPECT_EQ(run.exit_status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("auctl: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("Try 'auctl --help'."), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find_first_of("\x1b\a\x9b"), std::string::npos) << run.err;
    }
}

TEST(AuctlUsage, HelpGoesToStandardOutputWithStatusZero)
{
    for (const auto &args : {std::vector<std::string>{"--help"}, {"set", "--help"}, {"watch", "-h"}}) {
        std::vector<std::string> argv{AUCTL};
        argv.insert(argv.end(), args.begin(), args.end());
        const FinishedRun run = run_to_end(argv);
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out.rfind("usage: auctl", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}


// Another client nobody here wrote: Tcl's udp extension binds the port with
// SO_REUSEPORT only. auctl shares the port with it whichever starts first.
const char *const tcl_controller = R"tcl(
package require udp
set s [udp_open 5010 reuse]
fconfigure $s -mcastadd 225.2.0.1 -remote {225.2.0.1 5010} -translation binary -buffering none -ttl 0
fileevent $s readable {puts "got: [read $s]"; flush stdout}
fileevent stdin readable {if {[gets stdin line] < 0} {exit} else {puts -nonewline $s $line}}
puts ready
flush stdout
vwait forever
)tcl";

class AuctlNextToTclUdp : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (run_to_end({"/bin/sh", "-c", "echo 'puts [package require udp]' | tclsh"}).exit_status != 0)
            GTEST_SKIP() << "Tcl's udp extension is not installed (tools/setup installs tcl-udp)";
        char path[] = "/tmp/auctl-tcl-udp.XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        script_ = path;
        ASSERT_EQ(write(fd, tcl_controller, strlen(tcl_controller)),
                  static_cast<ssize_t>(strlen(tcl_controller)));
        close(fd);
    }
    void TearDown() override
    {
        if (!script_.empty())
            unlink(script_.c_str());
    }

    std::unique_ptr<Child> start_tcl()
    {
        auto tcl = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/tclsh", script_});
        const auto ready = tcl->read_line(5s);
        EXPECT_EQ(ready, "ready") << tcl->stderr_text();
        return tcl;
    }

    std::string script_;
};

TEST_P(AuctlNextToTclUdp, BothBindThePortAndHearEachOther)
{
    const bool tcl_first = GetParam();
    std::unique_ptr<Child> tcl;
    if (tcl_first)
        tcl = start_tcl();
    auto watch = std::make_unique<Child>(auctl({"--timeout", "0.2", "watch", "--count", "1"}));
    ASSERT_TRUE(wait_for_group_members(tcl_first ? 2 : 1, 5s)) << watch->stderr_text();
    if (!tcl_first)
        tcl = start_tcl();
    if (HasFatalFailure())
        return;

    std::this_thread::sleep_for(300ms);  // past watch's wait for the state
    tcl->write_stdin("*/au_ctrl/* record(gain) 5\n");
    EXPECT_EQ(exit_status(*watch), 0) << watch->stderr_text();
    EXPECT_NE(watch->rest_of_stdout().find(" record gain  5\n"), std::string::npos);

    EXPECT_EQ(run_to_end(auctl({"--no-wait", "active"})).exit_status, 0);
    std::optional<std::string> line;
    while ((line = tcl->read_line(5s)) && *line != "got: */au_ctrl/* active") {
    }
    EXPECT_EQ(line, "got: */au_ctrl/* active");
}

INSTANTIATE_TEST_SUITE_P(StartOrder, AuctlNextToTclUdp, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "TclFirst" : "AuctlFirst";
                         });

}  // namespace
