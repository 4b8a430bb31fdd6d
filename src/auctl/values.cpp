// The elements auctl can write and the values it lets through.
#include "values.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// The sides in the order auctl shows them: recording before playback, as
// a signal goes through the mixer.
constexpr int SIDE_ORDER[] = {SIDE_RECORD, SIDE_PLAY, SIDE_MONITOR};

// A number typed with more digits than this means "as far as it goes".
constexpr long GAIN_SATURATION = 1000000;

// Longest name quoted back in a message.
constexpr size_t QUOTED_NAME = 40;

// Reads the decimal digits of TEXT from FIRST to LAST (exclusive) into
// NUMBER, saturating. False when the range is empty or holds another
// character.
bool read_digits(const std::string &text, size_t first, size_t last, long &number)
{
    if (first >= last)
        return false;
    number = 0;
    for (size_t i = first; i < last; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
        number = std::min(number * 10 + (text[i] - '0'), GAIN_SATURATION);
    }
    return true;
}

// The names of the ports of SIDE, in the protocol's order.
std::vector<std::string> port_names_of(int side)
{
    std::vector<std::string> names;
    for (const ProtocolPortInfo &port : PROTOCOL_PORT_TABLE)
        if (port.side == side)
            names.push_back(port.name);
    return names;
}

// True when NAME begins with TYPED, case aside.
bool begins_with(const std::string &name, const std::string &typed)
{
    if (typed.size() > name.size())
        return false;
    for (size_t i = 0; i < typed.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) !=
            std::tolower(static_cast<unsigned char>(typed[i])))
            return false;
    return true;
}

// The names joined for a message: "microphone, line".
std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// TYPED, shortened for a message.
std::string quoted(const std::string &typed)
{
    return "'" + (typed.size() > QUOTED_NAME ? typed.substr(0, QUOTED_NAME) + "..." : typed) + "'";
}

// The port of ELEMENT that TYPED names: the name itself, case aside, or the
// one name it begins. False with ERROR naming the ports.
bool resolve_port(const AuctlElement &element, const std::string &typed, std::string &port,
                  std::string &error)
{
    const std::vector<std::string> &names = auctl_port_names(element);
    std::vector<std::string> matches;
    for (const std::string &name : names) {
        if (typed.size() == name.size() && begins_with(name, typed)) {
            port = name;
            return true;
        }
        if (!typed.empty() && begins_with(name, typed))
            matches.push_back(name);
    }
    if (matches.size() == 1) {
        port = matches[0];
        return true;
    }
    const std::string name = auctl_element_name(element);
    error = matches.empty() ? name + " needs + (the next port) or a port name (" + joined(names) +
                                  "), not " + quoted(typed)
                            : name + " " + quoted(typed) + " could be " + joined(matches) +
                                  ": give more of the name";
    return false;
}

// Checks a gain for ELEMENT into OUT. False with ERROR naming the forms.
bool check_gain(const AuctlElement &element, const std::string &value, AuctlValue &out,
                std::string &error)
{
    const std::string name = auctl_element_name(element);
    AuctlGain gain;
    if (!auctl_parse_gain(value, gain)) {
        error = name + " needs a whole number from 0 to 100 (or 50%, or a change such as +5, -10, "
                       "+5% or 5%-), not " + quoted(value);
        return false;
    }
    out.relative = gain.relative;
    // A change beyond the whole scale does no more than the whole scale.
    const long amount = gain.relative ? std::max(-100L, std::min(gain.amount, 100L))
                                      : std::min(gain.amount, 100L);
    out.text = std::to_string(amount);
    if (!gain.relative && gain.amount > 100)
        out.note = name + " " + value + " is beyond 100: setting 100";
    return true;
}

}  // namespace

const std::array<AuctlElement, PROTOCOL_ELEMENTS> &auctl_elements()
{
    static const std::array<AuctlElement, PROTOCOL_ELEMENTS> elements = [] {
        std::array<AuctlElement, PROTOCOL_ELEMENTS> ordered{};
        size_t at = 0;
        for (int side : SIDE_ORDER)
            for (bool port : {true, false})
                for (int element = 0; element < PROTOCOL_ELEMENTS; ++element) {
                    const ProtocolElementInfo &info = PROTOCOL_ELEMENT_TABLE[element];
                    if (info.side == side && info.port == port)
                        ordered[at++] = {element, info.tag, protocol_side_name(side), info.word,
                                         element < ANNOUNCED_ELEMENTS};
                }
        return ordered;
    }();
    return elements;
}

const AuctlElement *auctl_find_tag(const std::string &tag)
{
    for (const AuctlElement &element : auctl_elements())
        if (tag == element.tag)
            return &element;
    return nullptr;
}

const AuctlElement *auctl_find_element(const std::string &subject, const std::string &what)
{
    for (const AuctlElement &element : auctl_elements())
        if (subject == element.subject && what == element.what)
            return &element;
    return nullptr;
}

bool auctl_is_gain(const AuctlElement &element)
{
    return !PROTOCOL_ELEMENT_TABLE[element.element].port;
}

std::string auctl_settable_list()
{
    std::string list;
    for (const AuctlElement &element : auctl_elements())
        list += (list.empty() ? "" : ", ") + std::string(element.tag);
    return list;
}

std::string auctl_element_name(const AuctlElement &element)
{
    return std::string(element.subject) + " " + element.what;
}

bool auctl_parse_gain(const std::string &text, AuctlGain &gain)
{
    // The sign and the percent sign are peeled off; what is left must be digits.
    size_t first = 0, last = text.size();
    int sign = 0;
    if (last > 0 && (text[0] == '+' || text[0] == '-')) {
        sign = text[0] == '+' ? 1 : -1;
        first = 1;
    } else if (last > 1 && (text[last - 1] == '+' || text[last - 1] == '-') &&
               text[last - 2] == '%') {
        sign = text[last - 1] == '+' ? 1 : -1;  // amixer's "5%+"
        --last;
    }
    const bool percent = last > first && text[last - 1] == '%';
    if (percent)
        --last;
    long number = 0;
    if (!read_digits(text, first, last, number))
        return false;
    gain.relative = sign != 0;
    gain.amount = sign == 0 ? number : sign * number;
    gain.plain = sign == 0 && !percent && (text[0] != '0' || text.size() == 1);
    return true;
}

int auctl_announced_gain(const std::string &text)
{
    AuctlGain gain;
    if (!auctl_parse_gain(text, gain) || !gain.plain || gain.amount > 100)
        return -1;
    return static_cast<int>(gain.amount);
}

const std::vector<std::string> &auctl_port_names(const AuctlElement &element)
{
    // Indexed by the side, as ProtocolSide numbers them.
    static const std::vector<std::string> names[] = {port_names_of(SIDE_RECORD), port_names_of(SIDE_PLAY),
                                                     port_names_of(SIDE_MONITOR)};
    return names[PROTOCOL_ELEMENT_TABLE[element.element].side];
}

bool auctl_check_value(const AuctlElement &element, const std::string &value, AuctlValue &out,
                       std::string &error)
{
    out = AuctlValue{};
    if (auctl_is_gain(element))
        return check_gain(element, value, out, error);
    if (value == "+") {
        out.text = value;
        return true;
    }
    return resolve_port(element, value, out.text, error);
}
