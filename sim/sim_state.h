// The simulated mixer's state file: what the emulated device holds and how
// it is kept on disk, shared by the preload library and mixer_sim_ctl.
//
// The file is text, one "key value" per line, '#' starts a comment, unknown
// keys are ignored. It is read afresh on every request and replaced whole
// (temporary file + rename) on every change, so readers never see half a
// file and another process can change a level at any time. Writers take a
// lock on "<state>.lock" around read-modify-write so that two writers do
// not lose each other's change. Nothing here allocates, prints or calls
// anything but plain system calls: it runs inside every process the
// library is preloaded into.
#pragma once

#include <cstddef>

constexpr int SIM_MAX_FAULTS = 32;      // injected faults one state can hold
constexpr int SIM_REQUEST_NAME_MAX = 24;  // longest request name, with its NUL

// A request that always fails with a given errno.
struct sim_fault {
    char request[SIM_REQUEST_NAME_MAX];  // OSS name without SOUND_MIXER_, e.g. "WRITE_PCM"
    int error;                           // errno it fails with
};

// Everything the emulated device holds.
struct sim_state {
    int devmask;     // channels the mixer has (SOUND_MASK_*)
    int recmask;     // channels that can record
    int recsrc;      // channels now recording, always within recmask when set by a request
    int pcm;         // level word of the PCM channel, left in bits 0-7, right in 8-15
    int mic;         // level word of the microphone channel
    int line;        // level word of the line channel
    int open_errno;  // errno every open fails with, 0 when the device opens
    int nfaults;     // entries used in faults
    sim_fault faults[SIM_MAX_FAULTS];  // requests told to fail
};

// Fills a state with the default mixer: PCM, LINE and MIC, microphone recording.
void sim_state_defaults(sim_state &state);

// Applies one "key value" line: 0 when applied (blank and comment lines
// included), 1 for an unknown key (ignored), -1 for a value it cannot use.
// Besides the stored keys it takes "unfail REQUEST", which drops a fault,
// and "open_errno none".
int sim_state_apply_line(sim_state &state, const char *line, size_t len);

// Applies a key and its value given apart; returns like sim_state_apply_line.
int sim_state_apply(sim_state &state, const char *key, const char *value);

// The errno a request is told to fail with, or 0.
int sim_state_fault(const sim_state &state, const char *request);

// Reads the state file over the defaults; a missing file is the default mixer.
int sim_state_load(const char *path, sim_state &state);

// Reads a state file already open, from its current offset, over the defaults.
int sim_state_read(int fd, sim_state &state);

// Writes the state as the file's text; returns its length (truncated to size).
size_t sim_state_format(const sim_state &state, char *buf, size_t size);

// Replaces the state file atomically with the given state.
int sim_state_store(const char *path, const sim_state &state);

// Like sim_state_store, and returns the new file's descriptor, still open
// (write-only), or -1.
int sim_state_replace(const char *path, const sim_state &state);

// Takes the writers' lock of a state file; returns the lock descriptor or -1.
int sim_state_lock(const char *path);

// Releases a lock from sim_state_lock.
void sim_state_unlock(int lock_fd);

// Copies the text of a key's value (first line whose start is "key ") into buf;
// returns 0, or -1 when the formatted state has no such line.
int sim_state_value(const sim_state &state, const char *key, char *buf, size_t size);

// The level word a value names: "0x2828" as is, decimal "40" for both channels.
int sim_level_parse(const char *text, int &word);

// Clamps each channel of a level word into 0..100, as the device stores it.
int sim_level_clamp(int word);

// The errno a name ("ENXIO") or number ("6") stands for, or 0 when unknown.
int sim_errno_parse(const char *text);

// The name of an errno ("ENXIO"), or its number in decimal in buf.
const char *sim_errno_name(int error, char *buf, size_t size);
