// Formatting announcements for people and for scripts.
#include "output.h"

#include <cstdio>
#include <ctime>

#include "state.h"

namespace {

// The length of the valid UTF-8 sequence at TEXT[AT] (1 to 4), or 0 when
// the bytes there are not one: a stray continuation byte, a cut sequence,
// an overlong form, a surrogate or a code point beyond U+10FFFF.
size_t utf8_length(const std::string &text, size_t at, unsigned &code)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    size_t length = 0;
    unsigned min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, min = 0x80, code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, min = 0x800, code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// C0 controls, DEL and C1 controls: a terminal acts on them (a CSI moves
// the cursor), so they are never printed as they are.
bool is_control(unsigned code)
{
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

// "\xNN" for one byte.
std::string hex_escape(unsigned char byte)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    return buf;
}

// "\u00NN" for a control character in a JSON string.
std::string unicode_escape(unsigned code)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    return buf;
}

}  // namespace

std::string auctl_visible(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned code = 0;
        const size_t length = utf8_length(text, at, code);
        if (length == 0 || is_control(code)) {
            // every byte of a control character or of bytes that are no UTF-8
            for (size_t i = 0; i < (length ? length : 1); ++i)
                out += hex_escape(static_cast<unsigned char>(text[at + i]));
            at += length ? length : 1;
            continue;
        }
        out.append(text, at, length);
        at += length;
    }
    return out;
}

std::string auctl_timestamp(auctl_clock::time_point when)
{
    const std::time_t seconds = auctl_clock::to_time_t(when);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0100"
    char out[64];
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis), zone, zone + 3);
    return out;
}

std::string auctl_format_plain(auctl_clock::time_point when, const auctl_announcement &ann)
{
    return auctl_timestamp(when) + " " + auctl_state_line(ann.element, ann.value);
}

std::string auctl_format_json(auctl_clock::time_point when, const auctl_announcement &ann)
{
    const std::string member = auctl_element_json(ann.element, ann.value);
    return "{\"time\":\"" + auctl_timestamp(when) + "\"" + (member.empty() ? "" : "," + member) +
           "}";
}

std::string auctl_json_escape(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned code = 0;
        const size_t length = utf8_length(text, at, code);
        if (length == 0) {  // no UTF-8: the byte as in the plain form, "\\xNN"
            out += "\\" + hex_escape(static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        switch (code) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (is_control(code))
                out += unicode_escape(code);
            else
                out.append(text, at, length);
        }
        at += length;
    }
    return out;
}
