// The first control script on its own: the watchdog's re-arming and its
// end, with after, the end (control_end) and the pid file's removal
// replaced by procedures that only record their calls.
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
                       "proc control_end {reason} {lappend ::exited $reason}\n"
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
            ASSERT_EQ(eval("set keb_active_flag 1"), TCL_OK) << result();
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
    EXPECT_EQ(global("executed"), "remove_pid_file");
    EXPECT_EQ(global("exited"), "watchdog") << "the end says why";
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
    EXPECT_EQ(global("exited"), "watchdog");
}
