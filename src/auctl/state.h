// The daemon's state as its announcements tell it: the two ports and the
// two gains that it announces at start-up and on the command word "state".
#pragma once

#include <array>
#include <string>

#include "datagram.h"
#include "protocol.h"

// The four announced elements, each with its value once one has come.
struct AuctlState {
    std::array<std::string, ANNOUNCED_ELEMENTS> value;  // in the order of auctl_state_tags()
    std::array<bool, ANNOUNCED_ELEMENTS> known{};       // true once the element was announced
};

// The tags of the announced elements, in the order people read them
// (auctl_elements): record(port), record(gain), play(port), play(gain).
const std::array<const char *, ANNOUNCED_ELEMENTS> &auctl_state_tags();

// Where TAG is kept in a state (its place in auctl_state_tags), -1 for
// other elements.
int auctl_state_slot(const std::string &tag);

// Takes an announcement into STATE; false when it is of another element.
bool auctl_state_update(AuctlState &state, const AuctlAnnouncement &ann);

// The value of TAG when it is known, nullptr otherwise.
const std::string *auctl_state_value(const AuctlState &state, const std::string &tag);

// True once every element has a value; true when none has one yet.
bool auctl_state_complete(const AuctlState &state);
bool auctl_state_empty(const AuctlState &state);

// One line for one element, "record gain  40": the words of auctl's own
// command for it, so that the line can be given back to auctl.
std::string auctl_state_line(const std::string &tag, const std::string &value);

// The known elements, one line each (auctl_state_line).
std::string auctl_state_text(const AuctlState &state);

// {"record":{"port":"microphone","gain":0},"play":{...}}: gains that are
// whole numbers as numbers, anything else as strings, unknown ones null.
std::string auctl_state_json(const AuctlState &state);

// The JSON value of an element: a gain that is a whole number (the
// daemon's -1 included) as a number, anything else as a string.
std::string auctl_json_value(const std::string &tag, const std::string &value);

// One announced element as a member of the state's JSON object,
// "record":{"gain":40}, so that a line of watch --json has the shape of
// auctl status --json, with only what changed; empty for a tag that is
// none of the four.
std::string auctl_element_json(const std::string &tag, const std::string &value);
