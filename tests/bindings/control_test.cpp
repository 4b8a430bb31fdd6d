// The control commands beyond what one message does to the mixer: the end
// of the daemon on "exit", what is ignored and why, and the bounded rate of
// the reports on standard error.
#include <unistd.h>

#include <string>

#include "bindings_fixture.h"
#include "bindings_internal.h"
#include "mixer.h"

namespace {

using Texts = std::vector<std::string>;

// "exit" removes the pid file, says the end on the group, then ends.
TEST_F(BindingsTest, ExitRemovesThePidFileThenSaysTheEndThenEnds)
{
    attach();
    take_reports();
    ASSERT_EQ(eval("proc remove_pid_file {} { lappend ::ended remove_pid_file; error {read-only folder} }"),
              TCL_OK);
    ASSERT_EQ(eval("control_eval {exit now}"), TCL_OK) << result();
    EXPECT_EQ(ended(), (Texts{"remove_pid_file", "exit 0"}));
    EXPECT_EQ(announcements(), Texts{"ended " + std::to_string(getpid()) + " exit"});
    EXPECT_EQ(failures(), Texts{}) << "a pid file that cannot go is said, and the daemon ends all the same";
}

// What the protocol ignores is reported on standard error only, as one
// line each: a controller's typo is found there, and nothing is announced.
TEST_F(BindingsTest, IgnoredCommandsAreReportedWithTheirReason)
{
    attach();
    take_reports();
    const std::pair<const char *, const char *> cases[] = {
        {"SET play(gain) 3", "unknown command \"SET\""},
        {"-set play(gain) 3", "unknown command \"-set\""},
        {"set foo(gain) 3", "unknown tag \"foo(gain)\""},
        {"set Play(gain) 3", "unknown tag \"Play(gain)\""},
        {"add play(port) 1", "add takes record(gain) or play(gain), not \"play(port)\""},
        {"add monitor(gain) 1", "add takes record(gain) or play(gain), not \"monitor(gain)\""},
        {"", "no command after the address word"},
        {"frobnicate-the-mixer-with-a-very-long-command-word-indeed now",
         "unknown command \"frobnicate-the-mixer-with-a-very-long-co...\""},
    };
    for (const auto &[text, why] : cases) {
        SCOPED_TRACE(text);
        Tcl_SetVar(interp(), "text", text, TCL_GLOBAL_ONLY);
        ASSERT_EQ(eval("control_eval $text"), TCL_OK) << result();
        EXPECT_EQ(ignored(), Texts{why});
    }
    EXPECT_EQ(failures(), Texts{});
    EXPECT_EQ(announcements(), Texts{});
    EXPECT_EQ(ended(), Texts{});
}

// The reports' clock, which a test moves by hand.
long long test_now = 0;

long long test_clock()
{
    return test_now;
}

// Failure reports come in a burst of 20 and then one a second, and the
// ones held back are counted and said once a second, each second's own
// count. The clock stands still within a round, so the burst's size is
// exact.
TEST_F(BindingsTest, FailureReportsAreABurstOfTwentyAndThenEachSecondsCount)
{
    attach();
    take_reports();
    control_reports_clock = test_clock;
    struct Round {
        int failures;      // at one instant
        int shown;         // lines said at once
        const char *held;  // the count said a second later, "" for none
    };
    const Round rounds[] = {
        {22, 20, "2 more control messages failed (not shown)"},
        {4, 1, "3 more control messages failed (not shown)"},
    };
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.failures);
        for (int i = 0; i < round.failures; ++i)
            control_report(REPORT_FAILED, ("bad value " + std::to_string(i)).c_str());
        Texts expected;
        for (int i = 0; i < round.shown; ++i)
            expected.push_back("bad value " + std::to_string(i));
        EXPECT_EQ(failures(), expected);
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        control_reports_say_held();
        const std::string said = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        EXPECT_EQ(said, std::string("nuv_audioctl: ") + round.held + "\n");
        test_now += 1000;
    }
}

// Failures and ignored messages share one bounded rate, and the ones held
// back are counted per kind: a flood of one kind cannot hide the other's
// count, nor double the lines.
TEST_F(BindingsTest, FailedAndIgnoredReportsShareOneRateAndAreCountedApart)
{
    attach();
    take_reports();
    control_reports_clock = test_clock;
    for (int i = 0; i < 15; ++i)
        control_report(REPORT_FAILED, "bad value");
    for (int i = 0; i < 8; ++i)
        control_report(REPORT_IGNORED, "odd word");
    control_report(REPORT_FAILED, "bad value");
    EXPECT_EQ(failures().size(), 15u);
    EXPECT_EQ(ignored().size(), 5u);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    control_reports_say_held();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "nuv_audioctl: 1 more control messages failed (not shown)\n"
              "nuv_audioctl: 3 more control messages ignored (not shown)\n");
    testing::internal::CaptureStderr();
}

}  // namespace

namespace {

// "+" steps through the inputs in the daemon's order, wrapping round, and
// from a source that is none of them (another program's choice, or none)
// it selects the first: the microphone.
TEST_F(BindingsTest, PlusStepsThroughTheInputsInTheDaemonsOrder)
{
    attach();
    change_from_outside("recsrc", "0x00");
    take_reports();
    next_tick();
    ASSERT_EQ(announcements(), (Texts{"record(port) invalid", "record(gain) -1"}));
    for (const char *expected : {"microphone", "line", "microphone"}) {
        SCOPED_TRACE(expected);
        ASSERT_EQ(eval("control_eval {set record(port) +}"), TCL_OK) << result();
        const Texts announced = announcements();
        ASSERT_EQ(announced.size(), 2u) << "the port, then its gain";
        EXPECT_EQ(announced[0], std::string("record(port) ") + expected);
        EXPECT_EQ(announced[1].rfind("record(gain) ", 0), 0u) << announced[1];
    }
    EXPECT_EQ(failures(), Texts{});
}

// "+" steps from the source the mixer holds, even one another program chose
// a moment ago that is not announced yet.
TEST_F(BindingsTest, PlusStepsFromTheSourceTheMixerHoldsNow)
{
    attach();
    take_reports();
    ASSERT_EQ(eval("control_eval {set record(port) microphone}"), TCL_OK) << result();
    ASSERT_EQ(announcements().at(0), "record(port) microphone");
    change_from_outside("recsrc", "0x40");  // line, before the next look at the mixer
    ASSERT_EQ(eval("control_eval {set record(port) +}"), TCL_OK) << result();
    const Texts announced = announcements();
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced[0], "record(port) microphone") << "stepped from the announced microphone to line";
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
    EXPECT_EQ(failures(), Texts{});
}

}  // namespace

namespace {

// The start-up script gives every port a gain through audio_gain: it lists
// the ports' keys with their sides, takes a level by the gain text rule or
// "*", and refuses anything else with nothing remembered.
TEST_F(BindingsTest, AudioGainListsThePortsAndTakesOnlyALevelOrAStar)
{
    attach();
    ASSERT_EQ(eval("audio_gain"), TCL_OK) << result();
    EXPECT_EQ(result(), "microphone_in record line_in record headphone_out play line_out play");
    const std::pair<const char *, const char *> cases[] = {
        {"audio_gain line_in", ""},     {"audio_gain line_in 150", "100"}, {"audio_gain line_in -3.5", "0"},
        {"audio_gain line_in *", "*"},  {"audio_gain line_in 42", "42"},
    };
    for (const auto &[script, value] : cases) {
        SCOPED_TRACE(script);
        ASSERT_EQ(eval(script), TCL_OK) << result();
        EXPECT_EQ(result(), value);
    }
    EXPECT_EQ(eval("audio_gain line_in 42abc"), TCL_ERROR);
    EXPECT_EQ(result(), "audio_gain: \"42abc\" is no level");
    ASSERT_EQ(eval("audio_gain line_in"), TCL_OK);
    EXPECT_EQ(result(), "42") << "a refused level leaves the remembered one";
    EXPECT_EQ(eval("audio_gain speaker_out 5"), TCL_ERROR);
    EXPECT_EQ(result(), "usage: audio_gain ?microphone_in|line_in|headphone_out|line_out ?LEVEL|*??");
}

}  // namespace
