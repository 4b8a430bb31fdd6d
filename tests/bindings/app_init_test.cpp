// audio_app_init with the daemon's own control scripts: the arrays it
// leaves behind, and how a failing script is reported. Each case runs in a
// sandbox of its own: the start-up script joins the control group.
#include <gtest/gtest.h>
#include <tcl.h>

#include <string>
#include <unistd.h>
#include <utility>

#include "bindings.h"
#include "mixer.h"
#include "sim_mixer.h"
#include "udp.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Ends a wait for a publication that is not coming.
void give_up_waiting(ClientData data)
{
    *static_cast<bool *>(data) = true;
}

class AppInitTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim_.apply_to_this_process();
        interp_ = Tcl_CreateInterp();
        ASSERT_EQ(udp_init(interp_), TCL_OK);  // as main does, before the bindings
    }

    std::string element(const char *array, const char *name) const
    {
        const char *value = Tcl_GetVar2(interp_, array, name, TCL_GLOBAL_ONLY);
        return value ? value : "<unset>";
    }

    // Runs the timers until the element reads the value, for 5 s at most.
    bool wait_for(const char *array, const char *name, const std::string &value)
    {
        bool gave_up = false;
        Tcl_TimerToken guard = Tcl_CreateTimerHandler(5000, give_up_waiting, &gave_up);
        while (element(array, name) != value && !gave_up)
            Tcl_DoOneEvent(TCL_TIMER_EVENTS);
        Tcl_DeleteTimerHandler(guard);
        return !gave_up;
    }

    SimMixer sim_;
    Tcl_Interp *interp_ = nullptr;
};

TEST_F(AppInitTest, ActivityReadsZeroUntilTheNextPublication)
{
    ASSERT_EQ(mixer_open(), 0);  // as main does, before the scripts run
    CaptureStderr();
    EXPECT_EQ(audio_app_init(interp_), TCL_OK);
    GetCapturedStderr();
    EXPECT_EQ(main_interp, interp_);

    const std::pair<const char *, const char *> state[] = {
        {"port", "microphone"}, {"gain", "0"},        {"samples", "invalid"},
        {"encoding", "invalid"}, {"channels", "invalid"}, {"sample_rate", "invalid"},
    };
    for (const auto &[name, value] : state)
        EXPECT_EQ(element("record", name), value) << "record(" << name << ")";
    EXPECT_EQ(element("play", "port"), "headphone");
    EXPECT_EQ(element("play", "gain"), "30");
    EXPECT_EQ(element("monitor", "gain"), "0");
    for (const char *array : {"record", "play"})
        for (const char *name : {"errors", "active"})
            EXPECT_EQ(element(array, name), "0") << array << "(" << name << ")";

    ASSERT_TRUE(wait_for("record", "active", "invalid")) << "no publication within 5 s";
    for (const char *array : {"record", "play"})
        for (const char *name : {"errors", "active"})
            EXPECT_EQ(element(array, name), "invalid") << array << "(" << name << ")";
    EXPECT_EQ(element("record", "port"), "microphone");
    EXPECT_EQ(element("play", "gain"), "30");
}

TEST_F(AppInitTest, FailedScriptIsReportedAsOneLineAndTheNextOnesRun)
{
    // The first script fails at its last definition, the watchdog, with a
    // message of two lines; the other two scripts run all the same.
    ASSERT_EQ(Tcl_Eval(interp_, R"tcl(
        rename proc real_proc
        real_proc proc {name arguments body} {
            if {$name eq "check_keb_activity"} { error "refused\nfor a test" }
            uplevel 1 [list real_proc $name $arguments $body]
        }
    )tcl"), TCL_OK) << Tcl_GetStringResult(interp_);

    // As in main, the mixer is open (and has said so) before the scripts run.
    ASSERT_EQ(mixer_open(), 0);
    CaptureStderr();
    EXPECT_EQ(audio_app_init(interp_), TCL_OK);
    EXPECT_EQ(GetCapturedStderr(), "nuv_audioctl: start-up script failed: refused\\x0afor a test\n"
                                   "nuv_audioctl: listening on 225.2.0.1 port 5010; watchdog on: a controller must "
                                   "say \"active\" within 20 s of the start, then every 30 s (--no-watchdog: none needed)\n");

    // The second script defined its procedures, the third opened the
    // control channel, and the activity flags were still set.
    EXPECT_EQ(Tcl_Eval(interp_, "info procs control_init_udp"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp_), "control_init_udp");
    EXPECT_EQ(Tcl_Eval(interp_, "info exists c"), TCL_OK);
    EXPECT_STREQ(Tcl_GetStringResult(interp_), "1");
    for (const char *array : {"record", "play"})
        for (const char *name : {"errors", "active"})
            EXPECT_EQ(element(array, name), "0") << array << "(" << name << ")";
}

}  // namespace
