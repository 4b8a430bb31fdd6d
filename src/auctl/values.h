// The elements auctl can write and the values it lets through.
//
// The daemon takes whatever it is sent and makes the best of it (a gain
// "abc" becomes 0, a mute); auctl refuses such values before anything is
// sent: gains are whole numbers from 0 to 100, ports "+" (the next one) or
// a name.
#pragma once

#include <string>

// One writable element of the daemon: its tag in the protocol and the two
// words that name it on auctl's command line ("record" "gain").
struct auctl_element {
    const char *tag;      // "record(gain)"
    const char *subject;  // "record", "play" or "monitor"
    const char *what;     // "gain" or "port"
    bool announced;       // false for the monitor gain, which the daemon never announces
};

// The element with this tag, or nullptr.
const auctl_element *auctl_find_tag(const std::string &tag);

// The element named by two words ("record", "gain"), or nullptr.
const auctl_element *auctl_find_element(const std::string &subject, const std::string &what);

// Lists the settable tags, for messages.
std::string auctl_settable_list();

// The element's name on auctl's command line and in its output: "record gain".
std::string auctl_element_name(const auctl_element &element);

// Checks VALUE for ELEMENT. True with the value to send in NORMALISED
// ("040" gives "40"); false with ERROR naming what is allowed.
bool auctl_check_value(const auctl_element &element, const std::string &value,
                       std::string &normalised, std::string &error);

// Reads a relative change of a gain: "+5" or "-10", a sign and one to three
// digits. True with DELTA set.
bool auctl_relative_gain(const std::string &value, int &delta);
