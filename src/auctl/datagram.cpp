// Forming commands and recognising announcements and refusals.
#include "datagram.h"

#include <cstring>

namespace {

// An element name is NAME(KEY); no command word has parentheses, which is
// how a looped-back "set" or "active" is told apart from an announcement.
bool looks_like_element(const std::string &word)
{
    const auto open = word.find('(');
    return open != std::string::npos && open > 0 && word.size() > open + 2 &&
           word.back() == ')';
}

// Reads the Tcl list word that starts at AT into WORD and moves AT past the
// spaces after it: a braced word is taken as it stands, a bare one with its
// backslashes undone. False for a word that is no list word.
bool next_list_word(const std::string &text, std::size_t &at, std::string &word)
{
    word.clear();
    if (at >= text.size())
        return false;
    if (text[at] == '{') {
        int depth = 0;
        const std::size_t start = at + 1;
        for (; at < text.size(); ++at) {
            if (text[at] == '\\')
                ++at;
            else if (text[at] == '{')
                ++depth;
            else if (text[at] == '}' && --depth == 0)
                break;
        }
        if (at >= text.size())
            return false;
        word = text.substr(start, at - start);
        ++at;
    } else {
        for (; at < text.size() && text[at] != ' '; ++at) {
            if (text[at] != '\\' || at + 1 == text.size()) {
                word += text[at];
                continue;
            }
            const char escaped = text[++at];
            const char *const from = "ntrfv";
            const char *const to = "\n\t\r\f\v";
            const char *found = escaped != '\0' ? std::strchr(from, escaped) : nullptr;
            word += found != nullptr ? to[found - from] : escaped;
        }
    }
    if (at < text.size() && text[at] != ' ')
        return false;
    while (at < text.size() && text[at] == ' ')
        ++at;
    return true;
}

}  // namespace

bool auctl_parse_refusal(const std::string &datagram, AuctlRefusal &out)
{
    const std::string prefix = std::string(PROTOCOL_ADDRESS) + " " + std::string(NOTICE_REFUSED) + " ";
    if (datagram.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t at = prefix.size();
    AuctlRefusal refusal;
    if (!next_list_word(datagram, at, refusal.element) || !next_list_word(datagram, at, refusal.value) ||
        !next_list_word(datagram, at, refusal.reason) || at != datagram.size())
        return false;
    out = std::move(refusal);
    return true;
}

std::string auctl_command(const std::string &text)
{
    return std::string(PROTOCOL_ADDRESS) + " " + text;
}

std::string auctl_set_text(const std::string &tag, const std::string &value)
{
    return "set " + tag + " " + auctl_list_element(value);
}

std::string auctl_add_text(const std::string &tag, const std::string &amount)
{
    return "add " + tag + " " + auctl_list_element(amount);
}

// Backslashes keep every character literal in the daemon's list reading,
// so port names and values never need balanced braces.
std::string auctl_list_element(const std::string &word)
{
    if (word.empty())
        return "{}";
    std::string quoted;
    for (char ch : word) {
        switch (ch) {
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        case '\r': quoted += "\\r"; break;
        case '\v': quoted += "\\v"; break;
        case '\f': quoted += "\\f"; break;
        case ' ': case '{': case '}': case '"': case '\\':
            quoted += '\\';
            quoted += ch;
            break;
        default: quoted += ch;
        }
    }
    return quoted;
}

bool auctl_parse_announcement(const std::string &datagram, AuctlAnnouncement &out)
{
    const std::string prefix = std::string(PROTOCOL_ADDRESS) + " ";
    if (datagram.compare(0, prefix.size(), prefix) != 0)
        return false;
    const auto element_end = datagram.find(' ', prefix.size());
    if (element_end == std::string::npos)
        return false;
    std::string element = datagram.substr(prefix.size(), element_end - prefix.size());
    if (!looks_like_element(element))
        return false;
    out.element = std::move(element);
    out.value = datagram.substr(element_end + 1);
    return true;
}
