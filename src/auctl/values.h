// The elements auctl can write and the values it lets through.
//
// The daemon takes whatever it is sent and makes the best of it (a gain
// "abc" becomes 0, a mute); auctl refuses such values before anything is
// sent: gains are whole numbers on the daemon's scale of 0 to 100 (with
// the forms other mixer programs take: "50%", "+5", "-5%", "5%+"), ports
// "+" (the next one) or one of the names the daemon knows.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "protocol.h"

// One writable element of the daemon (a row of the protocol's table): its
// tag in the protocol and the two words that name it on auctl's command
// line ("record" "gain").
struct AuctlElement {
    int element;          // its ProtocolElement
    const char *tag;      // "record(gain)"
    const char *subject;  // "record", "play" or "monitor": its side
    const char *what;     // "gain" or "port"
    bool announced;       // false for the monitor gain, which the daemon never announces
};

// The elements in the order auctl lists them (the protocol's table read
// side by side, record first, each side's port before its gain): record
// port and gain, play port and gain, monitor gain.
const std::array<AuctlElement, PROTOCOL_ELEMENTS> &auctl_elements();

// The element with this tag, or nullptr.
const AuctlElement *auctl_find_tag(const std::string &tag);

// The element named by two words ("record", "gain"), or nullptr.
const AuctlElement *auctl_find_element(const std::string &subject, const std::string &what);

// True for a gain element, false for a port.
bool auctl_is_gain(const AuctlElement &element);

// Lists the settable tags, for messages.
std::string auctl_settable_list();

// The element's name on auctl's command line and in its output: "record gain".
std::string auctl_element_name(const AuctlElement &element);

// A gain as a person types it or the daemon announces it.
struct AuctlGain {
    bool relative = false;  // "+5", "-5", "+5%", "5%+", "5%-": a change of the level
    long amount = 0;        // the level, or the signed change; beyond a million it stays there
    bool plain = false;     // decimal digits alone, without a leading zero: "40", "0"
};

// Reads TEXT as a gain in any of the forms above. False for anything else.
// The scale is 0..100 already, so "50%" is 50.
bool auctl_parse_gain(const std::string &text, AuctlGain &gain);

// The level in an announcement, 0..100, or -1 when the text is no such
// plain whole number (the daemon's -1 for a gain it could not read).
int auctl_announced_gain(const std::string &text);

// The port names the daemon can have for a port element, in its order
// (the protocol's table): for recording those of the mixer among
// microphone and line, for playback headphone and line.
const std::vector<std::string> &auctl_port_names(const AuctlElement &element);

// A checked value, as it is sent.
struct AuctlValue {
    std::string text;       // "40", "line", "+"; for a relative change the signed number, "-5"
    bool relative = false;  // a gain changed by TEXT (the daemon's "add")
    std::string note;       // said before sending, when the value given was out of range
};

// Checks VALUE for ELEMENT: a gain in any form auctl_parse_gain reads (an
// absolute level beyond 100 is taken as 100, with a note), "+" or a port
// name, case aside, or a unique beginning of one ("Line", "mic"). False
// with ERROR naming what is allowed.
bool auctl_check_value(const AuctlElement &element, const std::string &value, AuctlValue &out,
                       std::string &error);
