// Formatting announcements for people and for scripts.
#include "output.h"

#include <cstdio>
#include <ctime>

#include "state.h"
#include "visible.h"

namespace {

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
    // Four digits hold a control code, so the six characters and the terminating null fit in the
    // buffer.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", code);
    return buf;
}

}  // namespace

std::string auctl_visible(const std::string &text)
{
    return visible_text(text);
}

std::string auctl_timestamp(AuctlClock::time_point when)
{
    const std::time_t seconds = AuctlClock::to_time_t(when);
    // The remainder keeps the sign of a time before 1970, so the print below adds 1000 to a
    // negative one to stay within three digits.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            when.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);  // "+0100"
    char out[64];
    // strftime gives the offset without a colon: "+0530" is cut after three characters and printed
    // as "+05:30".
    std::snprintf(out, sizeof out, "%s.%03d%.3s:%.2s", date,
                  static_cast<int>(millis < 0 ? millis + 1000 : millis), zone, zone + 3);
    return out;
}

std::string auctl_format_plain(AuctlClock::time_point when, const AuctlAnnouncement &ann)
{
    return auctl_timestamp(when) + " " + auctl_state_line(ann.element, ann.value);
}

std::string auctl_format_json(AuctlClock::time_point when, const AuctlAnnouncement &ann)
{
    const std::string member = auctl_element_json(ann.element, ann.value);
    // With an empty member the comma goes too, so the line is still a valid object holding just
    // the time.
    return "{\"time\":\"" + auctl_timestamp(when) + "\"" + (member.empty() ? "" : "," + member) +
           "}";
}

std::string auctl_json_escape(const std::string &text)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned code = 0;
        const size_t length = visible_utf8_length(text, at, code);
        if (length == 0) {  // no UTF-8: the byte as in the plain form, "\\xNN"
            // The added backslash escapes the one from hex_escape, so a JSON reader gets byte ff
            // back as the four characters \xff.
            out += "\\" + hex_escape(static_cast<unsigned char>(text[at]));
            // Moving on by one byte lets a well-formed character right after the bad byte still be
            // recognised.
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
            if (visible_is_control(code))
                out += unicode_escape(code);
            else
                out.append(text, at, length);
        }
        at += length;
    }
    return out;
}
