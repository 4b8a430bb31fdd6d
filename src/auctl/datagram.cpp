// Forming commands and recognising announcements.
#include "datagram.h"

namespace {

// An element name is NAME(KEY); no command word has parentheses, which is
// how a looped-back "set" or "active" is told apart from an announcement.
bool looks_like_element(const std::string &word)
{
    const auto open = word.find('(');
    return open != std::string::npos && open > 0 && word.size() > open + 2 &&
           word.back() == ')';
}

}  // namespace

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
