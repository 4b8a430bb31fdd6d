// The simulated ALSA card's state, and the small file that holds it, shared
// by the control plugin (one copy in every process that opens the card),
// alsa_sim_ctl and the tests.
//
// The file is the state itself (a magic word and the ints below), mapped
// MAP_SHARED by everyone who opens the card. Every field is one int that is
// read and written as a whole, atomically, so a control's read is a few
// loads and its write a few stores, with no lock: a change by any process is
// seen by the next access of every other, and writers of different controls
// never lose each other's change. After a change the writer rings the bell
// (card_state_ring), which wakes every copy of the plugin that listens for
// events. The text form ("key value..." lines) is how people and tests give
// and read the state.
#pragma once

#include <string>
#include <vector>

// The level controls the card can have: PCM playback, the inputs' own
// capture volumes, and one capture volume for whatever input records.
enum CardLevelId { CARD_PCM = 0, CARD_MIC = 1, CARD_LINE = 2, CARD_CAPTURE = 3, CARD_LEVELS = 4 };

// How the card selects what it records.
enum CardSelector {
    SELECTOR_CAPTURE_SOURCE,  // an enumerated "Capture Source" whose items name the inputs
    SELECTOR_INPUT_SOURCE,    // the same, named "Input Source"
    SELECTOR_SWITCHES,        // a "<input> Capture Switch" per input
    SELECTOR_NONE,            // nothing: every input records
};

// Controls a test adds under names of its choosing ("Mic Boost Volume").
constexpr int CARD_EXTRAS = 8;
// Items of the source enumeration a state can list ("Mic", "CD", "Mix").
constexpr int CARD_ITEMS = 8;
// Bytes of a name, its NUL included: what a control's name may hold.
constexpr int CARD_NAME_SIZE = 44;
// The `source` of the listed item k that stands for no input: CARD_ITEM_SOURCE + k.
constexpr int CARD_ITEM_SOURCE = 16;

// What a control operation acts on; a fault slot is read_ or write_ of one of
// these (card_fault_slot), and one more slot fails the reading of events.
enum CardOperation {
    CARD_OP_PCM, CARD_OP_MIC, CARD_OP_LINE, CARD_OP_CAPTURE,  // the levels, as CardLevelId
    CARD_OP_SOURCE,                                           // the source enumeration
    CARD_OP_MIC_SWITCH, CARD_OP_LINE_SWITCH,                  // the capture switches
    CARD_OP_EXTRA,                                            // the added controls, CARD_EXTRAS of them
    CARD_OPERATIONS = CARD_OP_EXTRA + CARD_EXTRAS,
};
constexpr int CARD_FAULT_EVENTS = 2 * CARD_OPERATIONS;  // the slot of "events"
constexpr int CARD_FAULTS = CARD_FAULT_EVENTS + 1;

// One stereo level control: its range and both channels' raw values.
struct CardLevel {
    int present;  // 0: the card has no such control
    int min;      // lowest raw value
    int max;      // highest raw value
    int left;     // raw value of the left channel, within min..max
    int right;    // raw value of the right channel
};

// A control added under a name of the test's choosing: two channels of an
// integer volume, or of a switch (range 0..1) when the name ends in "Switch".
struct CardExtra {
    char name[CARD_NAME_SIZE];  // the whole control name ("Mic Boost Volume"); "": a free slot
    CardLevel level;            // present, range and both channels' values
};

// Everything the simulated card holds; ints and word-sized names only, so
// that the file has no padding and copies word by word.
struct CardState {
    CardLevel levels[CARD_LEVELS];  // PCM playback, Mic and Line capture, Capture volumes;
                                    // an input whose level is absent is absent
    int input_volumes;              // 0: Mic and Line have no capture volume of their own
    int selector;                   // how the recording source is chosen: a CardSelector
    int source;                     // enumeration item: CARD_MIC, CARD_LINE or CARD_ITEM_SOURCE + k
    int capture[CARD_LEVELS];       // capture switches of MIC and LINE (SELECTOR_SWITCHES)
    int open_errno;                 // every open of the card fails with this errno; 0: it opens
    int faults[CARD_FAULTS];        // errno each operation fails with (card_fault_slot); 0: none
    char names[CARD_CAPTURE][CARD_NAME_SIZE];  // what PCM, Mic and Line are called ("PCM", "Master")
    char items[CARD_ITEMS][CARD_NAME_SIZE];    // the source enumeration's items in order; none listed
                                               // (items[0] empty): one per input present
    CardExtra extras[CARD_EXTRAS];             // the added controls
};

// A name the state holds, as text (a damaged file's may lack its NUL).
std::string card_name(const char (&name)[CARD_NAME_SIZE]);

// The key of an added control in the text: its name in lower case, each run
// of other characters than letters and digits one '_' ("mic_boost_volume").
std::string card_extra_key(const std::string &name);

// True when an added control is a switch: its name ends in "Switch".
bool card_extra_is_switch(const std::string &name);

// The `source` value of the listed enumeration item k: CARD_MIC or CARD_LINE
// when the item has that input's name, else CARD_ITEM_SOURCE + k.
int card_item_source(const CardState &state, int k);

// The source enumeration's items in order, as `source` values: those listed,
// else one per input present (Mic, then Line).
std::vector<int> card_source_items(const CardState &state);

// An enumeration item's name from its `source` value; "?" for none.
std::string card_item_name(const CardState &state, int source);

// The default card: PCM 0..255 at 128, Mic and Line 0..31 at 0 (their own
// capture volumes), no Capture volume, a "Capture Source" enumeration with
// the microphone selected, no added control.
CardState card_state_defaults();

// Applies one line; 0 when applied (blank and comment lines included),
// 1 for an unknown key, -1 for a value it cannot use (the state is then
// unchanged).
int card_state_apply(CardState &state, const std::string &line);

// The state as text, one "key value..." line per field.
std::string card_state_format(const CardState &state);

// The value text of a key as the formatted state holds it ("128 128");
// a key of two words ("fail write_pcm") gives the rest of its line; "" when absent.
std::string card_state_value(const CardState &state, const std::string &key);

// Reads a state file without mapping or making it; a missing file is the
// default card. Returns 0, or -1 with errno set (EINVAL: no state file).
int card_state_load(const std::string &path, CardState &state);

// Changes a state file, made the default card when missing: snapshots it,
// applies the change to the copy, stores only the fields that changed and
// rings the bell once when any did. The mapping is kept for the next call
// on the same path. Returns 0, or -1 with errno set.
int card_state_update(const std::string &path, void (*change)(CardState &, void *), void *data);

// Applies one state line to a state file, as card_state_update does: about
// 4 µs on a tmpfs (a stat to check the kept mapping, the line's parse, the
// bell), for a program that plays "another program" at speed. Returns 0, or
// -1 with errno set (EINVAL also for a line it cannot use, which leaves the
// file alone).
int card_state_set(const std::string &path, const std::string &line);

// Opens a state file and maps it shared; a missing or empty file is made the
// default card when create is set. The descriptor (for card_state_ring) goes
// to *fd. nullptr with errno set on failure (EINVAL: the file is no state file).
CardState *card_state_map(const std::string &path, bool create, int *fd);

// Releases a mapping of card_state_map and its descriptor.
void card_state_unmap(CardState *shared, int fd);

// Wakes every watcher of the state file (see card_state.cpp for how).
void card_state_ring(int fd);

// The inotify events the bell makes on the state file.
unsigned card_state_bell_mask();

// Reads one field of a mapped state as a whole.
inline int card_state_get(const int &field)
{
    return __atomic_load_n(&field, __ATOMIC_RELAXED);
}

// Writes one field of a mapped state as a whole.
inline void card_state_put(int &field, int value)
{
    __atomic_store_n(&field, value, __ATOMIC_RELAXED);
}

// Copies a mapped state field by field.
void card_state_snapshot(const CardState &shared, CardState &copy);

// The fault slot of an operation name ("write_pcm", "events",
// "read_mic_boost_volume" for an added control of the state), or -1.
int card_fault_slot(const CardState &state, const std::string &operation);

// The fault slot of reading or writing an operation (a CardOperation).
inline int card_fault_slot(int operation, bool write)
{
    return 2 * operation + (write ? 1 : 0);
}

// An errno from its name ("EIO") or number; 0 for "none"; -1 when unknown.
int card_errno_parse(const std::string &text);

// The name of an errno ("EIO"), or its number as text.
std::string card_errno_name(int error);
