// How auctl prints announcements: one line each, plain or JSON.
#pragma once

#include <chrono>
#include <string>

#include "protocol.h"

using auctl_clock = std::chrono::system_clock;

// The local time with milliseconds and UTC offset, e.g.
// "2026-12-16T19:58:05.123+00:00".
std::string auctl_timestamp(auctl_clock::time_point when);

// "TIME ELEMENT VALUE", control characters in the value made visible.
std::string auctl_format_plain(auctl_clock::time_point when, const auctl_announcement &ann);

// {"time":"...","element":"...","value":"..."}, one object per line.
std::string auctl_format_json(auctl_clock::time_point when, const auctl_announcement &ann);

// TEXT on one line: control characters shown as \xNN, since a controller
// may have written line ends into an element.
std::string auctl_visible(const std::string &text);

// The body of a JSON string for TEXT (without the surrounding quotes).
std::string auctl_json_escape(const std::string &text);
