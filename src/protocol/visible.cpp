// What of a text may reach a person's terminal as it is (visible.h).
#include "visible.h"

#include <cstdio>

namespace {

// The second byte's range after a lead byte, which rules out overlong
// forms, surrogates and code points past U+10FFFF before they are decoded
// (the table of well-formed byte sequences in the Unicode standard, 3.9).
struct LeadRule {
    unsigned char first, last;   // lead bytes this rule is for
    std::size_t length;          // bytes of the whole sequence
    unsigned char second_low;    // the second byte's lowest value
    unsigned char second_high;   // and its highest
};

constexpr LeadRule LEAD_RULES[] = {
    {0xc2, 0xdf, 2, 0x80, 0xbf},
    {0xe0, 0xe0, 3, 0xa0, 0xbf},  // below a0: overlong
    {0xe1, 0xec, 3, 0x80, 0xbf},
    {0xed, 0xed, 3, 0x80, 0x9f},  // above 9f: a surrogate
    {0xee, 0xef, 3, 0x80, 0xbf},
    {0xf0, 0xf0, 4, 0x90, 0xbf},  // below 90: overlong
    {0xf1, 0xf3, 4, 0x80, 0xbf},
    {0xf4, 0xf4, 4, 0x80, 0x8f},  // above 8f: past U+10FFFF
};

// The byte at text[at] as a number.
unsigned byte_at(const std::string &text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]);
}

// Appends one byte as \xNN.
void append_escaped(std::string &out, unsigned byte)
{
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte & 0xffu);
    out += escaped;
}

}  // namespace

std::size_t visible_utf8_length(const std::string &text, std::size_t at, unsigned &code)
{
    const unsigned lead = byte_at(text, at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    for (const LeadRule &rule : LEAD_RULES) {
        if (lead < rule.first || lead > rule.last)
            continue;
        if (at + rule.length > text.size())
            return 0;
        const unsigned second = byte_at(text, at + 1);
        if (second < rule.second_low || second > rule.second_high)
            return 0;
        code = lead & (0x7fu >> rule.length);
        for (std::size_t i = 1; i < rule.length; ++i) {
            const unsigned next = byte_at(text, at + i);
            if ((next & 0xc0) != 0x80)
                return 0;
            code = code << 6 | (next & 0x3f);
        }
        return rule.length;
    }
    return 0;
}

bool visible_is_control(unsigned code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

std::string visible_text(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned code = 0;
        const std::size_t length = visible_utf8_length(text, at, code);
        if (length != 0 && !visible_is_control(code)) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        for (std::size_t i = 0; i < (length != 0 ? length : 1); ++i)
            append_escaped(out, byte_at(text, at + i));
        at += length != 0 ? length : 1;
    }
    return out;
}

// Characters are counted by their first bytes: a continuation byte
// (10xxxxxx) belongs to the character before it.
std::string visible_shortened(std::string_view text)
{
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xc0) == 0x80)
            continue;
        if (characters++ == VISIBLE_SHOWN)
            return std::string(text.substr(0, at)) + "...";
    }
    return std::string(text);
}
