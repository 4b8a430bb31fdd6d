// The start's writes to the mixer (audio_start) and the levels kept in the
// state file across a restart: what is restored at start, and keeping the
// file in step with what is announced and remembered, written at most about
// once a second while things change and once more at exit.
#include "bindings.h"
#include "bindings_internal.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "mixer.h"
#include "state_file.h"

namespace {

// Changes are written at most this often, so a slider dragged for a minute
// costs a write a second, not one per step.
constexpr std::chrono::milliseconds WRITE_INTERVAL{1000};

// The keeping of the state file, while the daemon runs with one.
struct KeptLevels {
    bool keeping = false;                            // a state file is kept
    bool failing = false;                            // the last write failed (said once)
    Tcl_TimerToken timer = nullptr;                  // the write that is due, if any
    std::chrono::steady_clock::time_point written;  // when the file was last written
};

KeptLevels kept_levels;

// The state file's slot of an announced element.
constexpr int element_slots[ANNOUNCED_ELEMENTS] = {STATE_PLAY_PORT, STATE_RECORD_PORT, STATE_RECORD_GAIN,
                                                   STATE_PLAY_GAIN};

void arm_write(std::chrono::milliseconds delay);

// Writes the file when something changed; a failure is said once, when
// writing starts to fail, and the write is tried again a second later.
void write_due(ClientData) noexcept
{
    kept_levels.timer = nullptr;
    const int written = state_file_write();
    if (written < 0) {
        if (!kept_levels.failing)
            log_say("can't write the state file %s: %s (tried again every second)", state_file_path().c_str(),
                    std::strerror(errno));
        kept_levels.failing = true;
        arm_write(WRITE_INTERVAL);
        return;
    }
    if (written > 0) {
        kept_levels.written = std::chrono::steady_clock::now();
        if (kept_levels.failing)
            log_say("state file %s written again", state_file_path().c_str());
        kept_levels.failing = false;
    }
}

// Arms the one write, unless one is armed already.
void arm_write(std::chrono::milliseconds delay)
{
    if (kept_levels.timer == nullptr)
        kept_levels.timer = Tcl_CreateTimerHandler(static_cast<int>(delay.count()), write_due, nullptr);
}

// A kept value changed: the file is written at once when the last write is
// a second old, else when the second has passed, so changes coalesce.
void write_soon()
{
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kept_levels.written + WRITE_INTERVAL -
                                                                   std::chrono::steady_clock::now());
    arm_write(std::max(wait, std::chrono::milliseconds(0)));
}

// At a clean exit ("exit", the watchdog), what changed since the last write
// is written; a signal's exit writes through state_file_save_now instead.
void write_at_exit()
{
    if (state_file_write() < 0 && !kept_levels.failing)
        log_say("can't write the state file %s: %s", state_file_path().c_str(), std::strerror(errno));
}

// This mixer's input port names, as the state file's ports are checked.
bool input_ports(std::vector<std::string> &inputs)
{
    try {
        return mixer_get_input_ports(inputs) >= 0;
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
}

// Remembers the gains the file kept, before the start-up defaults fill in
// the others.
void restore_remembered(const StateValues &values)
{
    for (int port = 0; port < PROTOCOL_PORTS; ++port) {
        const int value = values.slot[STATE_REMEMBERED + port];
        if (value != STATE_NONE)
            remember_port_gain(port, value == STATE_FORGOTTEN ? REMEMBERED_FORGOTTEN : value);
    }
}

// The start's writes: the ports and gains the file kept where it kept them,
// else the fixed start-up settings.
MixerStart start_from(const StateValues &values)
{
    MixerStart start;
    const int(&slot)[STATE_SLOTS] = values.slot;
    if (slot[STATE_RECORD_PORT] != STATE_NONE)
        start.input_port = slot[STATE_RECORD_PORT];
    if (slot[STATE_RECORD_GAIN] != STATE_NONE)
        start.input_gain = slot[STATE_RECORD_GAIN];
    if (slot[STATE_PLAY_PORT] != STATE_NONE)
        start.output_port = slot[STATE_PLAY_PORT];
    if (slot[STATE_PLAY_GAIN] != STATE_NONE)
        start.volume = slot[STATE_PLAY_GAIN];
    return start;
}

// Reads the state file and restores what it kept; false when it is to be
// left as it is (not written over).
bool load_state_file(const std::string &path, StateValues &values, bool &file_holds)
{
    std::vector<std::string> inputs;
    if (!input_ports(inputs)) {
        log_say("state file %s: not read: the mixer's ports could not be read: %s", path.c_str(),
                std::strerror(errno));
        return false;
    }
    const StateLoad load = state_file_load(path, inputs, values);
    file_holds = load == StateLoad::taken;
    if (file_holds)
        restore_remembered(values);
    return load != StateLoad::left;
}

// Keeps the file in step from now on: every remembered gain and every
// announcement, and once more at a clean exit.
void begin_keeping(const std::string &path, const StateValues &values, bool file_holds)
{
    state_file_begin(path, values, file_holds);
    kept_levels.keeping = true;
    kept_levels.written = std::chrono::steady_clock::now() - WRITE_INTERVAL;
    std::atexit(write_at_exit);
    if (!file_holds)
        write_soon();
}

}  // namespace

void kept_levels_announced(int element, int value)
{
    if (!kept_levels.keeping)
        return;
    // A value that could not be read is no level to come back to.
    const bool port = element == PLAY_PORT || element == RECORD_PORT;
    if (port ? protocol_port_name(element_array(element), value) == nullptr : value < 0)
        return;
    if (state_file_set(element_slots[element], value))
        write_soon();
}

void kept_levels_remembered(int port, int value)
{
    const int kept = value == REMEMBERED_FORGOTTEN ? STATE_FORGOTTEN : value;
    if (kept_levels.keeping && state_file_set(STATE_REMEMBERED + port, kept))
        write_soon();
}

int audio_start_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    int keep_levels = 0;
    if (argc < 2 || argc > 3 || Tcl_GetBoolean(interp, argv[1], &keep_levels) != TCL_OK) {
        Tcl_ResetResult(interp);
        Tcl_AppendResult(interp, "usage: audio_start KEEP_LEVELS ?STATE_FILE?", nullptr);
        return TCL_ERROR;
    }
    try {
        const std::string path = argc == 3 ? argv[2] : "";
        StateValues values;
        bool file_holds = false;
        const bool keep = !path.empty() && load_state_file(path, values, file_holds);
        mixer_apply_start(start_from(values), keep_levels != 0);
        // What the start wrote is no change to announce: the start-up
        // announcements report it. The first publication takes it in again.
        publisher.published_once = false;
        publish_state(0);
        if (keep)
            begin_keeping(path, values, file_holds);
    } catch (const std::bad_alloc &) {
        Tcl_AppendResult(interp, "audio_start: ", std::strerror(ENOMEM), nullptr);
        return TCL_ERROR;
    }
    return TCL_OK;
}
