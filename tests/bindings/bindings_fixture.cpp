/*
 * Drives the bindings through a Tcl interpreter attached to a simulated mixer or card, and reads
 * back what they did. attach or attach_card comes first, because the other helpers use interp_;
 * write_requests and change_from_outside also need sim_, which only attach fills. Scripts
 * installed in the interpreter gather announcements, variable writes and exit calls in global Tcl
 * lists, which taken_list reads and empties.
 */
#include "bindings_fixture.h"

#include <algorithm>
#include <utility>

#include "bindings.h"
#include "bindings_internal.h"
#include "mixer.h"

#ifndef NUV_MIXER_SIM_CTL
#error "NUV_MIXER_SIM_CTL must name the simulator's control tool"
#endif

const std::vector<std::string> fixed_invalid_writes = {
    "record(samples)=invalid",     "play(samples)=invalid",
    "record(active)=invalid",      "play(active)=invalid",
    "record(errors)=invalid",      "play(errors)=invalid",
    "record(encoding)=invalid",    "play(encoding)=invalid",
    "record(channels)=invalid",    "play(channels)=invalid",
    "record(sample_rate)=invalid", "play(sample_rate)=invalid",
};

namespace {

// Runs on across cases without a reset, so only the difference between two readings has meaning.
int publications = 0;  // writes of monitor(gain): one per publication

// Counts publications: each one writes monitor(gain) exactly once.
char *count_publication(ClientData, Tcl_Interp *, const char *, const char *, int)
{
    // The null returned next tells Tcl that the trace succeeded; a string would make the write of
    // monitor(gain) fail.
    ++publications;
    return nullptr;
}

// Ends a wait for the publisher that is not coming.
void give_up_waiting(ClientData data)
{
    *static_cast<bool *>(data) = true;
}

}  // namespace

void BindingsTest::attach(const std::vector<std::string> &state)
{
    sim_.emplace(state);
    sim_->apply_to_this_process();
    attach_interpreter();
}

void BindingsTest::attach_card(const std::vector<std::string> &state)
{
    card_.emplace(state);
    // Both environments must be in place before attach_interpreter calls mixer_open.
    card_->no_oss_mixer().apply_to_this_process();
    card_->apply_to_this_process();
    attach_interpreter();
}

void BindingsTest::attach_interpreter()
{
    mixer_open();  // as the daemon opens it, before the interpreter; a missing mixer stays missing
    interp_ = Tcl_CreateInterp();
    bindings_attach(interp_);
    Tcl_TraceVar2(interp_, "monitor", "gain", TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, count_publication,
                  nullptr);
    ASSERT_EQ(eval(R"tcl(
        set ::test_announced {}
        # A channel that records each write as one announcement.
        namespace eval test_announcements {
            proc initialize {chan mode} { return {initialize finalize watch write} }
            proc finalize {chan} {}
            proc watch {chan events} {}
            proc write {chan bytes} {
                lappend ::test_announced [string range $bytes [string length "*/au_ctrl/* "] end]
                return [string length $bytes]
            }
            namespace export *
            namespace ensemble create
        }
        set announcements [chan create write test_announcements]
        fconfigure $announcements -buffering none -translation binary
        audio_announce_on $announcements
    )tcl"), TCL_OK) << result();
}

void BindingsTest::TearDown()
{
    // GoogleTest allows one stderr capture at a time, so one left open would break the next case
    // that starts its own. Unread reports are dropped here.
    if (taking_reports_)
        testing::internal::GetCapturedStderr();
    // Nothing of the publisher points at the interpreter once it has gone.
    publisher_reset();
    control_reset();
    if (interp_ != nullptr)
        Tcl_DeleteInterp(interp_);
    mixer_reset();  // the next case opens its own mixer: the cases share one process
}

int BindingsTest::eval(const std::string &script)
{
    return Tcl_EvalEx(interp_, script.c_str(), -1, TCL_EVAL_GLOBAL);
}

std::string BindingsTest::element(const std::string &array, const std::string &name) const
{
    const char *value = Tcl_GetVar2(interp_, array.c_str(), name.c_str(), TCL_GLOBAL_ONLY);
    return value ? value : "<unset>";
}

std::vector<std::string> BindingsTest::write_requests() const
{
    std::vector<std::string> writes;
    for (const std::string &line : sim_->log_lines())
        if (line.rfind("WRITE_", 0) == 0)
            writes.push_back(line);
    return writes;
}

void BindingsTest::record_writes()
{
    // The trace fires after the write, so it reads the new value: setting play(gain) to 30 records
    // "play(gain)=30". The backslashes keep Tcl from reading $name1(...) as an array element.
    ASSERT_EQ(eval(R"tcl(
        set ::test_writes {}
        proc test_saw_write {name1 name2 op} {
            upvar #0 $name1 array
            lappend ::test_writes "$name1\($name2\)=$array($name2)"
        }
        foreach array {record play monitor} {
            trace add variable $array write test_saw_write
        }
    )tcl"), TCL_OK) << result();
}

std::vector<std::string> BindingsTest::taken_list(const char *name)
{
    std::vector<std::string> items;
    Tcl_Obj *list = Tcl_GetVar2Ex(interp_, name, nullptr, TCL_GLOBAL_ONLY);
    int count = 0;
    Tcl_Obj **objs = nullptr;
    if (list != nullptr && Tcl_ListObjGetElements(interp_, list, &count, &objs) == TCL_OK)
        for (int i = 0; i < count; ++i)
            items.emplace_back(Tcl_GetString(objs[i]));
    // Emptied only after the strings are copied, since objs points into the list that this may
    // free.
    Tcl_SetVar2(interp_, name, nullptr, "", TCL_GLOBAL_ONLY);
    return items;
}

void BindingsTest::take_reports()
{
    // The procs replace exit and remove_pid_file, so a script that ends the daemon returns here
    // and the test process lives on.
    ASSERT_EQ(eval(R"tcl(
        set ::ended {}
        proc remove_pid_file {} { lappend ::ended remove_pid_file }
        rename exit {}
        proc exit {{status 0}} { lappend ::ended "exit $status" }
    )tcl"), TCL_OK) << result();
    testing::internal::CaptureStderr();
    taking_reports_ = true;
}

void BindingsTest::collect_reports()
{
    const std::string said = testing::internal::GetCapturedStderr();
    // Reading the capture also ends it, so a new one starts at once for later reports.
    testing::internal::CaptureStderr();
    const std::string failed = "nuv_audioctl: control message failed: ";
    const std::string ignored = "nuv_audioctl: control message ignored: ";
    for (std::size_t at = 0; at < said.size();) {
        // A last line without a newline ends at said.size(); at then passes the size and the loop
        // stops.
        const std::size_t end = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, end - at);
        if (line.rfind(failed, 0) == 0)
            failures_.push_back(line.substr(failed.size()));
        else if (line.rfind(ignored, 0) == 0)
            ignored_.push_back(line.substr(ignored.size()));
        at = end + 1;
    }
}

std::vector<std::string> BindingsTest::failures()
{
    // Sorts both kinds of report, so ignored ones met here wait in ignored_ for their own call.
    // Needs take_reports first.
    collect_reports();
    return std::exchange(failures_, {});
}

std::vector<std::string> BindingsTest::ignored()
{
    collect_reports();
    return std::exchange(ignored_, {});
}

std::vector<std::string> BindingsTest::recorded_writes()
{
    return taken_list("test_writes");
}

std::vector<std::string> BindingsTest::announcements()
{
    return taken_list("test_announced");
}

void BindingsTest::next_tick()
{
    const int before = publications;
    bool gave_up = false;
    // The guard also wakes Tcl_DoOneEvent if no other timer is set. It points at a local, so it is
    // deleted before the assertion can return.
    Tcl_TimerToken guard = Tcl_CreateTimerHandler(5000, give_up_waiting, &gave_up);
    while (publications == before && !gave_up)
        Tcl_DoOneEvent(TCL_TIMER_EVENTS);
    Tcl_DeleteTimerHandler(guard);
    ASSERT_FALSE(gave_up) << "no publication within 5 s";
}

void BindingsTest::change_from_outside(const std::string &key, const std::string &value)
{
    // Built as a list so that a key or value with spaces stays one word and Tcl substitutes
    // nothing in it.
    Tcl_Obj *command = Tcl_NewListObj(0, nullptr);
    for (const std::string &word : {std::string("exec"), std::string(NUV_MIXER_SIM_CTL),
                                    sim_->state_path(), std::string("set"), key, value})
        Tcl_ListObjAppendElement(nullptr, command, Tcl_NewStringObj(word.c_str(), -1));
    // A new object has no references; holding one keeps the command alive through its evaluation.
    // EXPECT_EQ, unlike ASSERT_EQ, goes on to the release after a failure.
    Tcl_IncrRefCount(command);
    EXPECT_EQ(Tcl_EvalObjEx(interp_, command, TCL_EVAL_GLOBAL), TCL_OK) << result();
    Tcl_DecrRefCount(command);
}
