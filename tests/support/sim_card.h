// Test support: a simulated ALSA card of its own for each test.
//
// SimCard makes a private folder holding a HOME with an .asoundrc that makes
// the built control plugin the default card (also named "nuvsim"), and the
// card's state file. A
// child started with environment() sees that card as "default", and no OSS
// mixer at all: /dev/mixer goes to the simulated OSS mixer told to fail
// every open with ENOENT, so the host's own devices never take part.
//
// State lines are the card's state in text, for example
// {"pcm_range none", "selector switches", "fail write_pcm EIO"}, or a real
// card's layout: {"pcm_name Master", "extra Mic Boost Volume 0 3",
// "source_items Mic, Front Mic, Line"} (see sim/alsa/README.md); lines not
// given keep the default card (PCM 0..255 at 128, Mic and Line 0..31 at 0,
// a "Capture Source" enumeration with Mic selected).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "sim_mixer.h"

// What a program run on the card printed and how it ended.
struct ProgramResult {
    int status;          // exit status; -1 when it did not end normally
    std::string output;  // standard output and standard error together
};

class SimCard {
public:
    explicit SimCard(std::initializer_list<std::string> state_lines = {})
        : SimCard(std::vector<std::string>(state_lines))
    {
    }
    explicit SimCard(const std::vector<std::string> &state_lines);
    SimCard(const SimCard &) = delete;
    SimCard &operator=(const SimCard &) = delete;

    const std::string &state_path() const { return state_path_; }
    // The absent OSS mixer, for Daemon's first argument.
    const SimMixer &no_oss_mixer() const { return no_oss_; }

    // Applies one state line the way another program would: stores the
    // fields it changes in the shared state and rings the card's bell.
    void set(const std::string &line);
    // The value of a key as the state holds it ("128 128"); "" when absent.
    std::string get(const std::string &key) const;
    // The raw value a level 0..100 stands for on a control's range ("mic"),
    // rounded to the nearest step: what a mixer program writes for it.
    long raw_for_level(const std::string &control, int level) const;

    // The absent OSS mixer's entries, then "HOME=...", "NUV_ALSA_SIM=..."
    // and "NUV_AUDIOCTL_ALSA=default" (in place of the mixer's "none").
    std::vector<std::string> environment() const;
    // Points HOME and NUV_ALSA_SIM of this process at this card; sets
    // NUV_AUDIOCTL_ALSA to "default".
    void apply_to_this_process() const;

    // Runs a program (searched in PATH) on this card and waits for it.
    ProgramResult run(const std::vector<std::string> &argv) const;
    // True when amixer (alsa-utils) can be run.
    static bool have_amixer();

private:
    SimMixer no_oss_{"open_errno ENOENT"};  // makes /dev/mixer absent
    SimFolder folder_{"nuv_card", {"NUV_ALSA_SIM"}};
    std::string home_;                      // HOME holding .asoundrc
    std::string state_path_;                // the state file, NUV_ALSA_SIM
};
