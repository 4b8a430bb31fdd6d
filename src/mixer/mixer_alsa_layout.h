// Which of an ALSA card's simple mixer elements stands for what: pure
// functions over a description of the card's elements, with no device
// behind them. The ALSA backend describes the card once at open and keeps
// the choice for the card's life. Private to src/mixer.
#pragma once

#include <string>
#include <vector>

// What the choice needs to know of one element, as alsa-lib's simple mixer
// reports it.
struct AlsaElement {
    std::string name;
    unsigned index = 0;
    bool playback_volume = false;
    bool capture_volume = false;
    bool common_volume = false;  // one volume counted as playback and capture alike (a boost)
    bool capture_switch = false;
    bool capture_switch_exclusive = false;  // one of a group of which only one is on
    bool enumerated = false;
    std::vector<std::string> items;  // an enumerated element's items, in order
};

// How the card chooses what it records.
enum AlsaSourceKind {
    SOURCE_ENUMERATION,  // an enumerated element whose items name the inputs
    SOURCE_SWITCHES,     // capture switches (an exclusive group included)
    SOURCE_NONE,         // nothing to choose: every input records
};

// One recording input; positions are into the element list, -1 for none.
struct AlsaLayoutInput {
    int port;       // PORT_LINE_IN or PORT_MICROPHONE
    int elem;       // its capture element
    int item;       // its item in the source enumeration
    int gain;       // the element its gain is set on: its own or "Capture"
    bool offered;   // the card can make it its source, so it is a port
};

// What the card's elements are used for.
struct AlsaLayout {
    int volume = -1;  // the playback volume
    AlsaLayoutInput inputs[2];  // line, then microphone: the port list's order
    AlsaSourceKind source = SOURCE_NONE;
    int enumeration = -1;  // the source enumeration (SOURCE_ENUMERATION)
};

// Chooses, from the card's elements in the card's order.
AlsaLayout alsa_choose_layout(const std::vector<AlsaElement> &elements);

// The choice as the start-up line gives it after the card's name:
// volume "PCM", inputs "Line" "Mic", source exclusive capture switches.
std::string alsa_describe_layout(const AlsaLayout &layout, const std::vector<AlsaElement> &elements);
