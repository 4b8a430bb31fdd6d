// The first control script on its own: the watchdog's re-arming, with
// after, exit and the pid file's removal replaced by procedures that only
// record their calls.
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
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: no connection to KEB. Aborting!\n");
    EXPECT_EQ(global("exited"), "0");
    EXPECT_EQ(global("executed"), "remove_pid_file");
    ASSERT_EQ(eval("llength $scheduled"), TCL_OK);
    EXPECT_EQ(result(), "3") << "no check after the end";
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
