// The first control script on its own: the watchdog's re-arming, the
// reports and what is ignored, with after, exit, the pid file's removal and
// the notices on the group replaced by procedures that only record their
// calls.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>

#include "log_command.h"
#include "scripts.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class ControlScript : public testing::Test {
protected:
    void SetUp() override
    {
        interp_ = Tcl_CreateInterp();
        log_register(interp_);
        ASSERT_EQ(eval(control_script), TCL_OK) << result();
        // Timers, the end of the process and the pid file's removal, recorded.
        ASSERT_EQ(eval("set scheduled {}; set exited {}; set executed {}\n"
                       "rename after {}; proc after {ms script} {lappend ::scheduled [list $ms $script]}\n"
                       "rename exit {}; proc exit {{status 0}} {lappend ::exited $status}\n"
                       "proc remove_pid_file {} {lappend ::executed remove_pid_file}\n"
                       "set noticed {}; proc audio_notice {args} {lappend ::noticed $args}\n"
                       "set keb_active_flag 0"),
                  TCL_OK)
            << result();
    }
    void TearDown() override { Tcl_DeleteInterp(interp_); }

    int eval(const std::string &script) { return Tcl_Eval(interp_, script.c_str()); }
    std::string result() const { return Tcl_GetStringResult(interp_); }
    // A global's value, or "<unset>".
    std::string global(const char *name) const
    {
        const char *value = Tcl_GetVar(interp_, name, TCL_GLOBAL_ONLY);
        return value ? value : "<unset>";
    }

    Tcl_Interp *interp_ = nullptr;
};

}  // namespace

// Each check that finds an "active" clears the flag and comes back in 30 s;
// the first one that finds none ends the daemon. So a flag that is never
// cleared, or a check that is not scheduled again, fails here at once.
TEST_F(ControlScript, WatchdogReArmsOnlyAfterAnActiveAndEndsTheDaemonOtherwise)
{
    for (int period = 1; period <= 3; ++period) {
        SCOPED_TRACE(period);
        for (int active = 0; active < period; ++active)  // several count as one
            ASSERT_EQ(eval("control_eval active"), TCL_OK) << result();
        EXPECT_EQ(global("keb_active_flag"), "1");
        ASSERT_EQ(eval("check_keb_activity"), TCL_OK) << result();
        EXPECT_EQ(global("keb_active_flag"), "0");
        EXPECT_EQ(global("exited"), "");
        ASSERT_EQ(eval("lindex $scheduled end"), TCL_OK);
        EXPECT_EQ(result(), "30000 check_keb_activity");
        ASSERT_EQ(eval("llength $scheduled"), TCL_OK);
        EXPECT_EQ(result(), std::to_string(period));
    }
    CaptureStderr();
    ASSERT_EQ(eval("check_keb_activity"), TCL_OK) << result();
    // The line operators know, as it always was, then what happened and the way out.
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: no connection to KEB. Aborting!\n"
                                   "nuv_audioctl: no controller said \"active\" in the last 30 s (the watchdog "
                                   "wants it within 20 s of the start, then every 30 s); --no-watchdog runs the "
                                   "daemon without a controller\n");
    EXPECT_EQ(global("exited"), "0");
    EXPECT_EQ(global("executed"), "remove_pid_file");
    EXPECT_EQ(global("noticed"), "{ended watchdog}") << "the end is said on the group";
    ASSERT_EQ(eval("llength $scheduled"), TCL_OK);
    EXPECT_EQ(result(), "3") << "no check after the end";
}

// The first check comes 20 s after the start: its end says so.
TEST_F(ControlScript, WatchdogThatEndsAtItsFirstCheckNamesTheTwentySecondsSinceTheStart)
{
    CaptureStderr();
    ASSERT_EQ(eval("check_keb_activity"), TCL_OK) << result();
    const std::string said = GetCapturedStderr();
    EXPECT_EQ(said.rfind("nuv_audioctl: no connection to KEB. Aborting!\n", 0), 0u) << said;
    EXPECT_NE(said.find("no controller said \"active\" in the 20 s since the start"), std::string::npos) << said;
    EXPECT_EQ(global("exited"), "0");
}

// "exit" removes the pid file, says the end on the group, then ends.
TEST_F(ControlScript, ExitRemovesThePidFileThenSaysTheEnd)
{
    ASSERT_EQ(eval("proc remove_pid_file {} {lappend ::executed remove_pid_file; lappend ::noticed removed}"), TCL_OK);
    ASSERT_EQ(eval("control_eval {exit now}"), TCL_OK) << result();
    EXPECT_EQ(global("noticed"), "removed {ended exit}");
    EXPECT_EQ(global("exited"), "0");
}

// What the protocol ignores is reported on standard error only, as one
// line each: a controller's typo is found there, and nothing is announced.
TEST_F(ControlScript, IgnoredCommandsAreReportedWithTheirReason)
{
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
        CaptureStderr();
        Tcl_SetVar(interp_, "text", text, TCL_GLOBAL_ONLY);
        ASSERT_EQ(eval("control_eval $text"), TCL_OK) << result();
        EXPECT_EQ(GetCapturedStderr(), std::string("nuv_audioctl: control message ignored: ") + why + "\n");
    }
    EXPECT_EQ(global("noticed"), "");
    EXPECT_EQ(global("exited"), "");
}

// Failure reports come in a burst of 20 and then one a second, and the
// ones held back are counted and said once a second, each second's own
// count. The clock stands still within a round, so the burst's size is
// exact.
TEST_F(ControlScript, FailureReportsAreABurstOfTwentyAndThenEachSecondsCount)
{
    ASSERT_EQ(eval("set now [clock milliseconds]\n"
                   "rename clock real_clock; proc clock {args} {return $::now}"),
              TCL_OK)
        << result();
    struct Round {
        int failures;    // at one instant
        int shown;       // lines said at once
        const char *held;  // the count said a second later, "" for none
    };
    const Round rounds[] = {
        {22, 20, "nuv_audioctl: 2 more control messages failed (not shown)\n"},
        {4, 1, "nuv_audioctl: 3 more control messages failed (not shown)\n"},
    };
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.failures);
        ASSERT_EQ(eval("set scheduled {}"), TCL_OK);
        CaptureStderr();
        for (int i = 0; i < round.failures; ++i)
            ASSERT_EQ(eval("control_report_failure {bad value " + std::to_string(i) + "}"), TCL_OK) << result();
        std::string expected;
        for (int i = 0; i < round.shown; ++i)
            expected += "nuv_audioctl: control message failed: bad value " + std::to_string(i) + "\n";
        EXPECT_EQ(GetCapturedStderr(), expected);
        ASSERT_EQ(eval("set scheduled"), TCL_OK);
        ASSERT_EQ(result(), "{1000 control_report_held}") << "the count is said a second later";
        CaptureStderr();
        ASSERT_EQ(eval("control_report_held; incr now 1000"), TCL_OK) << result();
        EXPECT_EQ(GetCapturedStderr(), round.held);
    }
}

// Failures and ignored messages share one bounded rate, and the ones held
// back are counted per kind: a flood of one kind cannot hide the other's
// count, nor double the lines.
TEST_F(ControlScript, FailedAndIgnoredReportsShareOneRateAndAreCountedApart)
{
    ASSERT_EQ(eval("set now [clock milliseconds]\n"
                   "rename clock real_clock; proc clock {args} {return $::now}"),
              TCL_OK)
        << result();
    CaptureStderr();
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(eval("control_report_failure {bad value " + std::to_string(i) + "}"), TCL_OK) << result();
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(eval("control_report_ignored {odd word " + std::to_string(i) + "}"), TCL_OK) << result();
    ASSERT_EQ(eval("control_report_failure {bad value 15}"), TCL_OK) << result();
    const std::string said = GetCapturedStderr();
    int failed = 0, ignored = 0;
    for (std::size_t at = 0; (at = said.find("nuv_audioctl: control message ", at)) != std::string::npos; ++at)
        (said.compare(at, 36, "nuv_audioctl: control message failed") == 0 ? failed : ignored) += 1;
    EXPECT_EQ(failed, 15) << said;
    EXPECT_EQ(ignored, 5) << said;
    ASSERT_EQ(eval("set scheduled"), TCL_OK);
    ASSERT_EQ(result(), "{1000 control_report_held}") << "one count a second, for both kinds";
    CaptureStderr();
    ASSERT_EQ(eval("control_report_held"), TCL_OK) << result();
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: 1 more control messages failed (not shown)\n"
                                   "nuv_audioctl: 3 more control messages ignored (not shown)\n");
}
