// The mixer behind the face (mixer.h): a table of plain functions that the
// backend which opened fills in, chosen once by mixer_open. Private to
// src/mixer.
//
// The face has already checked and clamped what it hands over: a level is
// 0..100 on every channel, a port is PORT_MICROPHONE or PORT_LINE_IN. A
// level is written and read channel by channel (MixerLevels); which channel
// stands for the level is the face's rule. Every function returns
// 0 (or a level or count) on success and -1 with errno set on failure, and
// prints nothing but what mixer_log.h lets it: a watching read that starts
// failing, a card that is lost.
#pragma once

#include <string>
#include <sys/stat.h>
#include <vector>

// What a device that reports its own changes adds: descriptors that become
// readable on a change, and the loss and opening again of a device that
// stops answering them (an ALSA card). A device without them (/dev/mixer) is
// watched by reading it, and stays open once open.
struct MixerEvents {
    // The descriptors that become readable on a change.
    std::vector<int> (*event_fds)();
    // Takes in what the device reported: 1 changed, 0 not, -1 lost.
    int (*handle_events)();
    // How many times reported changes were taken in.
    unsigned (*changes_taken)();
    // True while the device is lost.
    bool (*lost)();
    // Opens a lost device again: 1 opened, 0 was not lost, -1 still lost.
    int (*reopen)();
};

// The most channels a level has: as many as alsa-lib's simple mixer numbers.
constexpr int MIXER_CHANNELS = 32;

// A level as the device holds it, channel by channel: the OSS level word's
// left and right, a card element's channels in alsa-lib's order (front left,
// front right, ...; a mono element has one). Each is 0..100.
struct MixerLevels {
    int count = 0;                     // the channels the level has
    int level[MIXER_CHANNELS] = {};    // each channel's level, in the device's order
};

// The device operations every mixer has.
struct MixerBackend {
    // Appends the inputs the device can record from: "line", then "microphone".
    int (*input_ports)(std::vector<std::string> &names);
    // Makes the input the only recording source.
    int (*select_input)(int port);
    // The input the device records from now; 0 for none, or none of ours.
    int (*selected_input)();
    // Writes each channel of the playback volume its level; a write's
    // levels beyond the channels the volume has are not used.
    int (*set_volume)(const MixerLevels &levels);
    // Reads the playback volume's channels; fails on a device without one.
    int (*get_volume)(MixerLevels &levels);
    // Writes each channel of the gain of the input that records now.
    int (*set_gain)(const MixerLevels &levels);
    // Reads the gain of the input that records now (as last looked at);
    // every channel 0 when that input has none.
    int (*get_gain)(MixerLevels &levels);
    // Which device this is, the same text in every process that opens it
    // by any name: what one copy per mixer is decided on.
    std::string (*identity)();
    // The file whose permissions say who may use the device (its node),
    // or -1 with errno when it has none.
    int (*file)(struct stat *st);
    // Closes the device and forgets what was known of it, so that the next
    // open starts afresh (mixer_reset).
    void (*close)();
    // Its change events, or nullptr when it has none.
    const MixerEvents *events;
};

// Opens an OSS mixer device ("/dev/mixer") and says which channels it uses;
// its backend, or nullptr with errno set and the reason in failure. A
// device node without a mixer behind it (its device mask cannot be read)
// is not used; a path that is no mixer device at all (a directory, a
// FIFO, a file, another device) fails with ENOTTY.
const MixerBackend *oss_backend_open(const char *path, std::string &failure);

// Opens an ALSA card ("default", "hw:1") and chooses its elements; its
// backend, or nullptr with errno set and the reason in failure.
const MixerBackend *alsa_backend_open(const char *card, std::string &failure);
