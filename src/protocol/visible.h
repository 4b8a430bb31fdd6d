// The one rule by which text from outside (a sender's words, a card's
// element names, a daemon's announcement) is printed where a person reads
// it: the daemon's standard error and auctl's output. A terminal obeys
// control characters (ESC [ 2 J clears it, a C1 CSI as the byte 0x9b or as
// UTF-8 c2 9b does the same, APC swallows what follows), so none may reach
// it as it was sent. No Tcl, so that auctl links it alone; plain functions
// that keep errno and allocate only the string they return.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length (1 to 4) of the well-formed UTF-8 character at text[at], its
// code point in code; 0 when none starts there: a stray continuation byte,
// a cut sequence, an overlong form (c0 af, e0 80 9b, f0 80 80 9b), a
// surrogate (ed a0 9b) or a code point past U+10FFFF (f4 90 ...).
std::size_t visible_utf8_length(const std::string &text, std::size_t at, unsigned &code);

// True for a code point a terminal acts on: C0 controls, DEL, C1 controls.
bool visible_is_control(unsigned code);

// The text as it is printed: a well-formed UTF-8 character that is no
// control as it is; every byte of a control character, and every byte that
// is no part of a well-formed character, as \xNN (so c2 9b is \xc2\x9b,
// the bytes it was, and nothing a decoder reads differently passes).
std::string visible_text(const std::string &text);

// The most characters of an outside text that a report or a notice quotes.
constexpr std::size_t VISIBLE_SHOWN = 40;

// A text as a report or a notice quotes it: a longer one cut after
// VISIBLE_SHOWN characters (UTF-8 characters, never inside one) and ended
// with "...". The daemon's reports and notices all quote by this rule.
std::string visible_shortened(std::string_view text);
