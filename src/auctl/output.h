// How auctl prints announcements: one line each, plain or JSON.
#pragma once

#include <chrono>
#include <string>

#include "datagram.h"

using AuctlClock = std::chrono::system_clock;

// The local time with milliseconds and UTC offset, e.g.
// "2026-12-16T19:58:05.123+00:00".
std::string auctl_timestamp(AuctlClock::time_point when);

// "TIME record gain  40": the time, then the element as auctl status
// prints it (auctl_state_line), control characters made visible.
std::string auctl_format_plain(AuctlClock::time_point when, const AuctlAnnouncement &ann);

// {"time":"...","record":{"gain":40}}, one object per line: the shape of
// auctl status --json with only the element announced (auctl_element_json).
std::string auctl_format_json(AuctlClock::time_point when, const AuctlAnnouncement &ann);

// TEXT on one line and harmless to a terminal, by the rule the daemon's
// standard error follows (visible_text, visible.h): well-formed UTF-8 as it
// is, each byte of a control character (C0, DEL, C1 such as CSI) and each
// byte of no well-formed character as \xNN, since a controller may have
// written line ends or escape sequences into an element.
std::string auctl_visible(const std::string &text);

// The body of a JSON string for TEXT (without the surrounding quotes):
// well-formed UTF-8 as it is, control characters as \uNNNN (or \n, \t,
// \r), and each byte of no well-formed character as the four characters
// \xNN, as the plain form shows it (written "\\xNN" in the JSON text).
std::string auctl_json_escape(const std::string &text);
