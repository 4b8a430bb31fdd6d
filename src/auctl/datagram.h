// The daemon's control protocol as auctl speaks it: forming command
// datagrams and recognising the daemon's announcements.
//
// Every datagram is an address word, a space and a command text. The
// daemon answers nothing; it announces every port and gain change as
// "*/au_ctrl/* ELEMENT VALUE", with the value inserted unquoted, and says
// each message it refused in a notice, "*/au_ctrl/* refused ...".
#pragma once

#include <string>

#include "protocol.h"  // PROTOCOL_ADDRESS, the address word of every datagram

constexpr const char *AUCTL_DEFAULT_GROUP = "225.2.0.1";
constexpr unsigned AUCTL_DEFAULT_PORT = 5010;

// One announcement of the daemon: an element of its arrays and its value.
struct AuctlAnnouncement {
    std::string element;  // e.g. "record(gain)"
    std::string value;    // exactly as the daemon wrote it, possibly empty
};

// Wraps a command text ("active", "set record(gain) 40") into a datagram.
std::string auctl_command(const std::string &text);

// Forms the command text that writes VALUE into the element TAG.
std::string auctl_set_text(const std::string &tag, const std::string &value);

// Forms the command text that adds the signed whole number AMOUNT to the
// gain TAG ("add play(gain) -5"): the daemon adds it to what the mixer
// holds, within 0..100, so no step is lost to another change meanwhile.
std::string auctl_add_text(const std::string &tag, const std::string &amount);

// Quotes a word so that the daemon's list reading gives it back unchanged.
std::string auctl_list_element(const std::string &word);

// A message the daemon refused, as its notice names it: the element and
// the value the message gave ("-" and the whole text for a message that
// is no "set" or "add"), and why.
struct AuctlRefusal {
    std::string element;
    std::string value;
    std::string reason;
};

// Recognises the daemon's notice "*/au_ctrl/* refused ELEMENT VALUE REASON",
// whose three words are those of a Tcl list.
bool auctl_parse_refusal(const std::string &datagram, AuctlRefusal &out);

// Recognises an announcement. Commands (our own, looped back, or another
// controller's) and foreign datagrams are not announcements.
bool auctl_parse_announcement(const std::string &datagram, AuctlAnnouncement &out);
