// The mixer device layer: every access to /dev/mixer, or to the ALSA card
// used when /dev/mixer does not open, goes through here.
//
// Plain functions on one device and one cached state, called only from the
// daemon's one thread (traces, script commands, the publisher), never from a
// signal handler. The mixer is opened once, at start-up (mixer_open_device,
// then mixer_open); nothing else opens it, and before it is open every
// operation fails with ENODEV, as with no mixer. Levels are 0..100 at every
// interface; only this layer packs them into what the device takes. A set
// writes every channel of a level alike, a step moves each by the step; a
// level is read from its right channel (a mono one's only channel).
// Operations return 0 (or a count or level) on success, and -1 with errno
// holding the device's reason on failure; they print nothing about it,
// since the caller knows what was asked. The layer itself says only what no
// caller sees (mixer_log.h): a read made to watch the device that starts
// failing, a card lost, the card chosen at open, a start-up setting the
// device did not take. No C++ exception leaves an operation (noexcept): the
// callers are Tcl callbacks.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

#include "protocol.h"  // the port codes (PORT_MICROPHONE, ...) and the 0..100 level


// Which mixer to open and how to start it, as the command line asks.
struct MixerOptions {
    std::string oss_device;    // --mixer PATH: this OSS device; "" when not named
    std::string alsa_card;     // --alsa-card NAME: this card ("none": no card); "" when not named
    bool keep_levels = false;  // --keep-levels: leave the mixer's source and levels as they are
};

// What a start writes to the mixer, in this order: the recording source, its
// gain, the output port (only remembered: there is no output selector), the
// volume. The fixed start-up settings, unless the state file kept others.
struct MixerStart {
    int input_port = PORT_MICROPHONE;
    int input_gain = 0;
    int output_port = PORT_HEADPHONE;
    int volume = 30;
};

// Opens the mixer the options name (neither named: /dev/mixer, then the card
// NUV_AUDIOCTL_ALSA names) and, unless told to keep the levels, applies the
// fixed start-up settings (microphone, gain 0, volume 30) once; -1 when there
// is no usable mixer, mixer_open_failure() says why, and a later call tries
// again. Once one is open, nothing more.
int mixer_open(const MixerOptions &options = MixerOptions()) noexcept;
// Opens the mixer as mixer_open does, but writes nothing to it: a start
// learns which mixer it is (mixer_identity) before it may change it.
int mixer_open_device(const MixerOptions &options = MixerOptions()) noexcept;
// Writes what a start writes, once, to the open mixer; with keep_levels
// nothing is written (the output port is the headphone). The daemon calls it
// only once everything it needs to run is in place, so that a start that
// fails leaves the mixer as it found it. A setting the mixer does not take
// is said on standard error.
void mixer_apply_start(const MixerStart &start, bool keep_levels) noexcept;
// Closes the open mixer and forgets it, with its start-up settings, the
// last open's failure and which watching reads were failing, so that the
// next mixer_open_device opens afresh. The daemon keeps its mixer for life;
// this is for tests that open many mixers in one process.
void mixer_reset() noexcept;
// Which mixer is open, the same text in every process that opens it, by
// whatever name: "OSS mixer 14:0", "ALSA card 1"; "" while none is open.
std::string mixer_identity() noexcept;
// The file whose permissions say who may use the open mixer (its device
// node, or the file that stands for one); -1 with errno when it has none
// (an ALSA plugin's card) or none is open.
int mixer_file(struct stat *st) noexcept;
const char *mixer_open_failure() noexcept;
int mixer_get_input_ports(std::vector<std::string> &names) noexcept;
int mixer_get_output_ports(std::vector<std::string> &names) noexcept;
int mixer_set_port(int port) noexcept;
int mixer_get_port() noexcept;
int mixer_set_oport(int port) noexcept;
int mixer_get_oport() noexcept;
int mixer_set_volume(int level) noexcept;
int mixer_get_volume() noexcept;
int mixer_set_gain(int level) noexcept;
int mixer_get_gain() noexcept;
// A relative change: moves every channel of the playback volume, or of the
// selected input's gain, by the step (a negative one lowers it), each kept
// within 0..100 on its own, so that a balance stays. The level is read from
// the mixer, not remembered, so that steps sent at once all count.
int mixer_step_volume(long step) noexcept;
int mixer_step_gain(long step) noexcept;

// The descriptors that become readable when a program, the daemon or
// another, changes the mixer: the ALSA card's; none for /dev/mixer, whose
// changes are only seen by reading it.
std::vector<int> mixer_event_fds() noexcept;

// Takes in what the mixer reported on those descriptors; 1 when a value
// changed, 0 when not, -1 with errno set when the mixer no longer answers:
// it is then lost (said once on standard error), and every operation fails
// with ENODEV until mixer_reopen opens it again.
int mixer_handle_events() noexcept;

// How many times mixer_handle_events, or a read, took changes the mixer
// reported into the values the layer reads (always 0 for /dev/mixer). A
// caller that reads, then works, compares it to learn whether a change came
// in meanwhile.
unsigned mixer_changes_taken() noexcept;

// True while the mixer is lost (an ALSA card unplugged, or whose events fail).
bool mixer_lost() noexcept;

// Opens a lost mixer again; 1 when it is open again, with new event
// descriptors (stop watching the old ones first), 0 when it was not lost,
// -1 with errno set when it still cannot be opened.
int mixer_reopen() noexcept;
