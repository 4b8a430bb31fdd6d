// The mixer layer over an ALSA card, used when /dev/mixer does not open.
// Private to src/mixer: mixer.cpp hands each audio_* operation here while
// alsa_mixer_in_use() is true. The operations keep the OSS layer's results
// and messages (see mixer.h); what differs is said above each one.
#pragma once

#include <string>
#include <vector>

// Opens the card (an ALSA name such as "default" or "hw:1"), chooses its
// elements and says which on standard error in one line. 0 when it can be
// used; -1 with errno set and the reason in failure otherwise.
int alsa_mixer_open(const char *card, std::string &failure);

// True once a card opened; the daemon stays on it for its life, through
// losses (unplugged) and openings again.
bool alsa_mixer_in_use();

// True while the card is lost: its events failed, and every operation
// fails with ENODEV until alsa_reopen opens it again.
bool alsa_mixer_lost();

// Opens a lost card again: 1 when it is open again (its event descriptors
// are new), 0 when it was not lost, -1 with errno when it still cannot be
// opened.
int alsa_reopen();

int alsa_get_input_ports(std::vector<std::string> &names);
int alsa_set_port(int port);
int alsa_get_port();
int alsa_set_volume(int level);
int alsa_get_volume();
int alsa_set_gain(int level);
int alsa_get_gain();

// The card's poll descriptors: readable when any program changed a control.
std::vector<int> alsa_event_fds();

// Takes in the card's pending events; 1 when a value changed, 0 when not,
// -1 with errno set when the card no longer answers (it is then lost, and
// that is said on standard error once).
int alsa_handle_events();
