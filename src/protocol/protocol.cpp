// The control protocol's vocabulary: the tables and the rules that read them.
#include "protocol.h"

#include <algorithm>
#include <array>
#include <climits>

std::string_view protocol_address_word(std::string_view message)
{
    return message.substr(0, message.find(' '));
}

bool protocol_addressed(std::string_view message)
{
    return protocol_address_word(message).find(PROTOCOL_ADDRESS_MARK) != std::string_view::npos;
}

// The match is case-sensitive, so a mark in another case is only a slip;
// a word that holds the mark as it is holds no slip.
bool protocol_wrong_case_address(std::string_view message)
{
    if (protocol_addressed(message))
        return false;
    const std::string_view word = protocol_address_word(message);
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // std::search hands the predicate the word's character first.
    const auto same = [&](char got, char want) { return lower(got) == want; };
    return std::search(word.begin(), word.end(), PROTOCOL_ADDRESS_MARK.begin(), PROTOCOL_ADDRESS_MARK.end(),
                       same) != word.end();
}

std::string_view protocol_command_text(std::string_view message)
{
    const std::size_t space = message.find(' ');
    return space == std::string_view::npos ? std::string_view() : message.substr(space + 1);
}

ProtocolVerb protocol_verb_named(std::string_view word)
{
    static constexpr std::pair<std::string_view, ProtocolVerb> verbs[] = {
        {"set", VERB_SET}, {"active", VERB_ACTIVE}, {"add", VERB_ADD}, {"state", VERB_STATE}, {"exit", VERB_EXIT},
    };
    if (word.empty())
        return VERB_NONE;
    for (const auto &[name, verb] : verbs)
        if (word == name)
            return verb;
    return VERB_UNKNOWN;
}

const char *protocol_side_name(int side)
{
    static constexpr const char *names[] = {"record", "play", "monitor"};
    return names[side];
}

// The tags as views, their lengths counted when this is compiled: a
// lookup then compares a length before any character.
constexpr std::array<std::string_view, PROTOCOL_ELEMENTS> element_tags()
{
    std::array<std::string_view, PROTOCOL_ELEMENTS> tags{};
    for (int element = 0; element < PROTOCOL_ELEMENTS; ++element)
        tags[element] = PROTOCOL_ELEMENT_TABLE[element].tag;
    return tags;
}

constexpr std::array<std::string_view, PROTOCOL_ELEMENTS> ELEMENT_TAGS = element_tags();

int protocol_element_named(std::string_view tag)
{
    for (int element = 0; element < PROTOCOL_ELEMENTS; ++element)
        if (tag == ELEMENT_TAGS[element])
            return element;
    return -1;
}

int protocol_port_element(int side)
{
    return side == SIDE_RECORD ? RECORD_PORT : PLAY_PORT;
}

int protocol_gain_element(int side)
{
    return side == SIDE_RECORD ? RECORD_GAIN : side == SIDE_PLAY ? PLAY_GAIN : MONITOR_GAIN;
}

int protocol_port_index(int code)
{
    for (int index = 0; index < PROTOCOL_PORTS; ++index)
        if (PROTOCOL_PORT_TABLE[index].code == code)
            return index;
    return -1;
}

int protocol_port_code(int side, std::string_view name)
{
    for (const ProtocolPortInfo &port : PROTOCOL_PORT_TABLE)
        if (port.side == side && name == port.name)
            return port.code;
    return 0;
}

const char *protocol_port_name(int side, int code)
{
    const int index = protocol_port_index(code);
    return index >= 0 && PROTOCOL_PORT_TABLE[index].side == side ? PROTOCOL_PORT_TABLE[index].name : nullptr;
}

int protocol_gain_key_index(std::string_view key)
{
    for (int index = 0; index < PROTOCOL_PORTS; ++index)
        if (key == PROTOCOL_PORT_TABLE[index].gain_key)
            return index;
    return -1;
}

bool protocol_daemon_word(std::string_view word)
{
    return protocol_element_named(word) >= 0 || word == NOTICE_STARTED || word == NOTICE_ENDED ||
           word == NOTICE_REFUSED;
}

// Read by hand, not by strtol: the text need not end in a NUL, and a
// leading number followed by anything is no gain ("42abc" is not 42, and
// reading "abc" as 0 would mute the element).
bool protocol_gain_number(std::string_view text, long &value)
{
    const bool negative = !text.empty() && text[0] == '-';
    std::size_t at = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const std::size_t first = at;
    long magnitude = 0;
    bool beyond = false;  // past LONG_MAX: LONG_MAX, or LONG_MIN with a minus
    for (; digit(at); ++at) {
        const int d = text[at] - '0';
        beyond = beyond || magnitude > (LONG_MAX - d) / 10;
        magnitude = beyond ? LONG_MAX : magnitude * 10 + d;
    }
    if (at == first)
        return false;
    if (at < text.size() && text[at] == '.' && digit(at + 1))  // a bare "." is no fraction
        for (++at; digit(at); ++at) {
        }
    if (at != text.size())
        return false;
    value = negative ? (beyond ? LONG_MIN : -magnitude) : magnitude;
    return true;
}
