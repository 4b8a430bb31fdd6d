// A real interpreter with the daemon's bindings attached, on a simulated
// mixer of the test's own: what start-up sets up before the control
// scripts run.
#pragma once

#include <gtest/gtest.h>
#include <tcl.h>

#include <optional>
#include <string>
#include <vector>

#include "sim_card.h"
#include "sim_mixer.h"

class BindingsTest : public testing::Test {
public:
    // The element's value as a script reads it, or "<unset>".
    std::string shown(const std::string &array, const std::string &name) const { return element(array, name); }

protected:
    void TearDown() override;

    // Opens the simulated mixer with these state lines and attaches the
    // bindings: first publication, commands, compiled traces; announcements
    // are recorded.
    void attach(const std::vector<std::string> &state = {});
    // The same on a simulated ALSA card of the test's own (its state lines),
    // with /dev/mixer absent.
    void attach_card(const std::vector<std::string> &state = {});

    SimMixer &sim() { return *sim_; }
    SimCard &card() { return *card_; }
    Tcl_Interp *interp() { return interp_; }

    // Evaluates a script at global level; returns its completion code.
    int eval(const std::string &script);
    std::string result() const { return Tcl_GetStringResult(interp_); }
    // The element's value, or "<unset>".
    std::string element(const std::string &array, const std::string &name) const;

    // The level and source writes the mixer received since the last
    // clear_log(), in order ("WRITE_PCM 0x1e1e").
    std::vector<std::string> write_requests() const;

    // From now on records every write of record, play and monitor as
    // "array(element)=value", in the order made.
    void record_writes();
    // The writes recorded since the last call.
    std::vector<std::string> recorded_writes();

    // The announcements made since the last call, as "array(element) value",
    // in order: the control channel is stood in for by a channel of the test's.
    std::vector<std::string> announcements();

    // From now on takes what standard error is told, to read the reports
    // of failed and ignored messages from it; the pid file's removal and the
    // process's end are recorded instead of done (ended()).
    void take_reports();
    // The reports said since the last call, the text after "control message
    // failed: " or "control message ignored: ".
    std::vector<std::string> failures();
    std::vector<std::string> ignored();
    // "remove_pid_file" and "exit STATUS" as they were called, in order.
    std::vector<std::string> ended() { return taken_list("ended"); }
    // Runs the event loop until the publisher's timer has run once.
    void next_tick();

    // Changes a key of the mixer from another process, as another mixer
    // program would.
    void change_from_outside(const std::string &key, const std::string &value);

private:
    // Makes the interpreter and attaches the bindings to the mixer chosen.
    void attach_interpreter();
    // A global list's items; the list is emptied.
    std::vector<std::string> taken_list(const char *name);
    // Moves what standard error was told into the reports, and takes it on.
    void collect_reports();

    bool taking_reports_ = false;
    std::vector<std::string> failures_, ignored_;

    std::optional<SimMixer> sim_;
    std::optional<SimCard> card_;
    Tcl_Interp *interp_ = nullptr;
};

// The twelve elements that every publication writes "invalid", in order.
extern const std::vector<std::string> fixed_invalid_writes;

// Names the cases of a table after their rows.
struct RowName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row> &info) const
    {
        return info.param.name;
    }
};
