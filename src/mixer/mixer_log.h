// What the mixer layer says of the reads it watches the device with. An
// operation that fails says nothing: it returns -1 with errno set, and its
// caller, who knows what was asked, says it. What only the mixer layer can
// see (a watching read that starts failing, a card that is lost, the card
// and elements chosen at open, a start-up setting that did not take) goes
// through the daemon's diagnostics funnel (log.h); the read failures keep
// the wording controllers and operators already match.
#pragma once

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

// Forgets which reads were failing: a mixer opened afresh starts with none
// said (mixer_reset).
void mixer_log_reset();
