// The state file (--state-file PATH): the levels the daemon keeps across a
// restart, in plain text a person can read and edit (nuv_audioctl(8)).
//
// It holds the ports and gains last announced, which a start applies again
// in place of the fixed start-up settings, and each port's remembered gain.
// Read once at start and checked whole, as a datagram's values are (ports
// this mixer has, gains 0..100); nothing in it is ever evaluated. Written
// safely: a new file beside it ("PATH.new"), its data on disk, then renamed
// over the old one, so a crash at any moment leaves the old file or the new
// one; whatever stood at PATH.new is removed first, so no write goes
// through another file and none can block. A file that cannot be taken is
// said in one line and kept aside ("PATH.bad", else "PATH.bad.1" ..
// "PATH.bad.9"), never lost, never over an earlier one. Only a regular
// file with one name, of the daemon's own user or root, is read or
// written over.
//
// The values kept live in one table of lock-free atomics, so that the exit
// handler can write them from a signal (state_file_save_now); everything
// else runs on the daemon's one thread. Nothing here uses Tcl.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

// What the file keeps, one slot each: the announced elements in the order
// "state" announces them, a slot's number its ProtocolElement (ports as the
// mixer layer's port codes); then the gain each port is given again when
// it is selected, a slot each in the protocol's order of ports
// (PROTOCOL_PORT_TABLE's row R is slot STATE_REMEMBERED + R). A new
// element or port is a row of the protocol's table, and a slot here.
enum StateSlot {
    STATE_PLAY_PORT = PLAY_PORT,
    STATE_RECORD_PORT = RECORD_PORT,
    STATE_RECORD_GAIN = RECORD_GAIN,
    STATE_PLAY_GAIN = PLAY_GAIN,
    STATE_REMEMBERED = ANNOUNCED_ELEMENTS,
    STATE_SLOTS = ANNOUNCED_ELEMENTS + PROTOCOL_PORTS,
};

constexpr int STATE_NONE = -1;       // the slot keeps nothing
constexpr int STATE_FORGOTTEN = -2;  // a port's remembered gain forgotten ("*")

// The values of a state file; STATE_NONE where it keeps none.
struct StateValues {
    int slot[STATE_SLOTS];

    StateValues()
    {
        for (int &value : slot)
            value = STATE_NONE;
    }
};

// The slot of a remembered gain under its key in the scripts' array gain
// ("line_in", PROTOCOL_PORT_TABLE's gain_key), or -1 for a key the file
// does not keep.
int state_remembered_slot(std::string_view key);

// How a state file's text was judged.
enum class StateVerdict {
    taken,          // every line understood
    damaged,        // not a state file, or a line that is not understood
    other_version,  // a state file of another format version
    other_mixer,    // names an input port this mixer does not have
};

// Reads a state file's text; the inputs are this mixer's input port names
// ("microphone", "line"). Taken: the values. Otherwise why, in a few words
// (the line that failed), and the values untouched.
StateVerdict state_parse(std::string_view text, const std::vector<std::string> &inputs, StateValues &values,
                         std::string &why);

// The file's text for the values; at most STATE_TEXT_MAX bytes.
constexpr std::size_t STATE_TEXT_MAX = 512;
std::size_t state_text(const StateValues &values, char (&text)[STATE_TEXT_MAX]) noexcept;

// What a start makes of the file.
enum class StateLoad {
    taken,    // read and understood: the values are set
    missing,  // no file (a first start): nothing to restore, the file is written
    refused,  // said in one line and kept aside: started without it, a new one is written
    left,     // said in one line and left as it is (unreadable, not a regular file,
              // another user's, more than one name, could not be kept aside):
              // started without it, and it is not written over
};

// Reads the file at the path, once, at start; a refusal or a failure is said
// in one line on standard error.
StateLoad state_file_load(const std::string &path, const std::vector<std::string> &inputs, StateValues &values);

// From now on the file at the path keeps the values of state_file_set;
// what it was read with (or the defaults) is the starting point, and is
// what the file is known to hold when it was taken.
void state_file_begin(const std::string &path, const StateValues &start, bool file_holds_start);

// Keeps a value in a slot; true when it changed (a write is due).
bool state_file_set(int slot, int value) noexcept;

// Writes the file when the values changed since the last write: 1 when it
// was written, 0 when there was nothing new, -1 with errno when the write
// failed (it stays due). Nothing is said.
int state_file_write() noexcept;

// The path being kept, "" before state_file_begin.
const std::string &state_file_path();

// Writes what is due now, from a signal handler or at exit: only
// async-signal-safe calls, nothing said. Does nothing before state_file_begin.
void state_file_save_now() noexcept;
