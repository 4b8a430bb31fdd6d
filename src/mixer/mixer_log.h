// The mixer layer's one way to standard error. An operation that fails says
// nothing: it returns -1 with errno set, and its caller, who knows what was
// asked, says it. What only the mixer layer can see goes through here: a
// read made to watch the device that starts failing, a card that is lost,
// the card and elements chosen at open, a start-up setting that did not take.
//
// Every function keeps errno. Lines of the daemon's own start with
// "nuv_audioctl: "; the read failures keep the wording controllers and
// operators already match. Bytes that could steer a terminal (control
// characters, as a card's element names may hold) are printed escaped.
#pragma once

#include <string>

// The reads the device is watched with; each is said once when it starts
// failing, and again only after it has worked in between.
enum MixerRead {
    MIXER_READ_CAPABILITIES,  // the OSS device mask
    MIXER_READ_SOURCE,        // the selected recording source
    MIXER_READ_VOLUME,        // the playback volume
    MIXER_READ_MICROPHONE,    // the microphone's gain
    MIXER_READ_LINE_IN,       // the line input's gain
    MIXER_READ_KINDS
};

// Notes the outcome of a watching read; a failure that is new is said, with
// errno's reason where the line carries one.
void mixer_log_read(MixerRead read, bool failed);

// Says one line of the daemon's own: "nuv_audioctl: " and the formatted text.
void mixer_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The text as it is printed: control bytes (C0, DEL and UTF-8 encoded C1)
// as \xNN, everything else as it is.
std::string mixer_log_escaped(const std::string &text);
