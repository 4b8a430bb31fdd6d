// The simulated mixer's state: what the emulated device holds, and the
// small file that holds it, shared by every process that maps it.
//
// The file is the state itself (a magic word and the fields below), mapped
// MAP_SHARED by the preload library, mixer_sim_ctl and the tests. Every
// field is one int that is read and written as a whole, atomically, so a
// request is a few memory accesses, with no lock: a change by another
// process is seen by the next request, and two writers of different fields
// never lose each other's change. Nothing here allocates or prints: it runs
// inside every process the library is preloaded into.
#pragma once

#include <cstddef>

constexpr int SIM_OBJECTS = 32;                // 25 OSS channels and 7 special mixer numbers
constexpr int SIM_REQUESTS = 2 * SIM_OBJECTS;  // READ_ and WRITE_ of each
constexpr int SIM_REQUEST_NAME_MAX = 24;       // longest request name, with its NUL

// Everything the emulated device holds; ints only, so that the file has no padding.
struct sim_state {
    int devmask;                  // channels the mixer has (SOUND_MASK_*)
    int recmask;                  // channels that can record
    int recsrc;                   // channels now recording, within recmask when set by a request
    int pcm;                      // level word of the PCM channel, left in bits 0-7, right in 8-15
    int mic;                      // level word of the microphone channel
    int line;                     // level word of the line channel
    int open_errno;               // errno every open fails with, 0 when the device opens
    int recsrc_ignored;           // 1: WRITE_RECSRC succeeds and leaves recsrc as it was, as some devices do
    int faults[SIM_REQUESTS];     // errno each request fails with (by sim_request_slot), 0: none
};

// Fills a state with the default mixer: PCM, LINE and MIC, microphone recording.
void sim_state_defaults(sim_state &state);

// Applies a key and its value given apart: 0 when applied, 1 for an unknown
// key, -1 for a value it cannot use (the state is then unchanged). Keys are
// devmask, recmask, recsrc, pcm, mic, line, open_errno ("none" or an errno),
// recsrc_writes ("taken" or "ignored"), fail ("REQUEST ERRNO") and unfail
// ("REQUEST").
int sim_state_apply(sim_state &state, const char *key, const char *value);

// Applies one "key value" line; returns like sim_state_apply.
int sim_state_apply_line(sim_state &state, const char *line, size_t len);

// Writes the state as text, one "key value" per line; returns its length.
size_t sim_state_format(const sim_state &state, char *buf, size_t size);

// Copies the text of a key's value (of the first line of the formatted state
// that starts with "key ") into buf; -1 when there is no such line.
int sim_state_value(const sim_state &state, const char *key, char *buf, size_t size);

// Maps a state file shared; a missing or empty file is made the default
// mixer when create is set. nullptr with errno set on failure (EINVAL: the
// file is no state file).
sim_state *sim_state_map(const char *path, bool create);

// Releases a mapping of sim_state_map.
void sim_state_unmap(sim_state *shared);

// Reads one field of a mapped state as a whole.
inline int sim_state_get(const int &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// Writes one field of a mapped state as a whole.
inline void sim_state_put(int &field, int value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// Copies a mapped state field by field.
void sim_state_snapshot(const sim_state &shared, sim_state &copy);

// Applies a key and value to a mapped state; only the fields the change
// touches are written. Returns like sim_state_apply.
int sim_state_change(sim_state &shared, const char *key, const char *value);

// Reads a state file; a missing file is the default mixer. -1 with errno.
int sim_state_load(const char *path, sim_state &state);

// Writes a whole state into a state file, made when missing. -1 with errno.
int sim_state_store(const char *path, const sim_state &state);

// The slot of a request name ("WRITE_PCM") in faults, or -1.
int sim_request_slot(const char *name);

// The slot of a mixer number (_IOC_NR) and direction, or -1 for no mixer object.
int sim_request_slot(unsigned nr, bool write);

// The name of a request slot ("READ_DEVMASK").
void sim_request_name(int slot, char (&name)[SIM_REQUEST_NAME_MAX]);

// The level word a value names: "0x2828" as is, decimal "40" for both channels.
int sim_level_parse(const char *text, int &word);

// Clamps each channel of a level word into 0..100, as the device stores it.
int sim_level_clamp(int word);

// The errno a name ("ENXIO") or number ("6") stands for, or 0 when unknown.
int sim_errno_parse(const char *text);

// The name of an errno ("ENXIO"), or its number in decimal in buf.
const char *sim_errno_name(int error, char *buf, size_t size);
