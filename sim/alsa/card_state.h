// The simulated ALSA card's state file, shared by the control plugin (one
// copy in every process that opens the card) and alsa_sim_ctl.
//
// The file is text, one "key value..." per line, '#' starts a comment,
// unknown keys and unusable values are ignored. Writers take the lock
// "<state>.lock", read the file again, and replace it whole (temporary file
// and rename), so readers never see half a file and no change is lost.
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

// One stereo level control: its range and both channels' raw values.
struct CardLevel {
    bool present;  // false: the card has no such control
    long min;      // lowest raw value
    long max;      // highest raw value
    long left;     // raw value of the left channel, within min..max
    long right;    // raw value of the right channel
};

// A control operation told to fail, e.g. "write_pcm" with EIO.
struct CardFault {
    std::string operation;  // "read_" or "write_" and a control key
    int error;              // errno it fails with
};

// Everything the simulated card holds.
struct CardState {
    CardLevel levels[CARD_LEVELS];  // PCM playback, Mic and Line capture, Capture volumes;
                                    // an input whose level is absent is absent
    bool input_volumes;             // false: Mic and Line have no capture volume of their own
    CardSelector selector;          // how the recording source is chosen
    int source;                     // enumeration item: CARD_MIC or CARD_LINE
    bool capture[CARD_LEVELS];      // capture switches of MIC and LINE (SELECTOR_SWITCHES)
    int open_errno;                 // every open of the card fails with this errno; 0: it opens
    std::vector<CardFault> faults;  // operations that fail
};

// The key of a level control in the file: "pcm", "mic", "line", "capture".
const char *card_level_key(int level);

// The default card: PCM 0..255 at 128, Mic and Line 0..31 at 0 (their own
// capture volumes), no Capture volume, a "Capture Source" enumeration with
// the microphone selected.
CardState card_state_defaults();

// Applies one line; 0 when applied (blank and comment lines included),
// 1 for an unknown key, -1 for a value it cannot use.
int card_state_apply(CardState &state, const std::string &line);

// The state as the file's text.
std::string card_state_format(const CardState &state);

// The value text of a key as the formatted state holds it ("128 128");
// a key of two words ("fail write_pcm") gives the rest of its line; "" when absent.
std::string card_state_value(const CardState &state, const std::string &key);

// Reads the file over the defaults; a missing file is the default card.
// Returns 0, or -1 (errno set) when it exists but cannot be read.
int card_state_load(const std::string &path, CardState &state);

// Changes the state file under the writers' lock: loads it, applies the
// change, and replaces the file when the text changed. Returns 0, or -1
// with errno set.
int card_state_update(const std::string &path, void (*change)(CardState &, void *), void *data);

// The errno an operation is told to fail with, or 0.
int card_state_fault(const CardState &state, const std::string &operation);

// An errno from its name ("EIO") or number; 0 for "none"; -1 when unknown.
int card_errno_parse(const std::string &text);

// The name of an errno ("EIO"), or its number as text.
std::string card_errno_name(int error);
