// The elements auctl can write and the values it lets through.
#include "values.h"

#include <array>
#include <cctype>
#include <cstring>

namespace {

constexpr std::array<auctl_element, 5> elements = {{
    {"record(port)", "record", "port", true},
    {"record(gain)", "record", "gain", true},
    {"play(port)", "play", "port", true},
    {"play(gain)", "play", "gain", true},
    {"monitor(gain)", "monitor", "gain", false},
}};

constexpr size_t MAX_PORT_NAME = 32;

// A whole number from 0 to 100 written in decimal digits only. The
// daemon's interpreter would read "040" as octal, so the value is sent
// without leading zeros.
bool valid_gain(const std::string &value, std::string &normalised)
{
    if (value.empty() || value.size() > 3)
        return false;
    int number = 0;
    for (char ch : value) {
        if (!std::isdigit(static_cast<unsigned char>(ch)))
            return false;
        number = number * 10 + (ch - '0');
    }
    if (number > 100)
        return false;
    normalised = std::to_string(number);
    return true;
}

// "+", or a name of letters, digits and "_", with single "-" or "." inside
// (port names are words such as "microphone" or "line"). A leading "-"
// would be taken for an option by the daemon's interpreter.
bool valid_port(const std::string &value)
{
    if (value == "+")
        return true;
    if (value.empty() || value.size() > MAX_PORT_NAME)
        return false;
    char previous = '-';
    for (char ch : value) {
        const bool word = std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
        if (!word && !((ch == '-' || ch == '.') && previous != '-' && previous != '.'))
            return false;
        previous = word ? 'a' : ch;
    }
    return previous == 'a';
}

// Example port names for the messages of ELEMENT.
const char *port_examples(const auctl_element &element)
{
    return std::strcmp(element.subject, "record") == 0 ? "microphone or line" : "headphone or line";
}

}  // namespace

const auctl_element *auctl_find_tag(const std::string &tag)
{
    for (const auctl_element &element : elements)
        if (tag == element.tag)
            return &element;
    return nullptr;
}

const auctl_element *auctl_find_element(const std::string &subject, const std::string &what)
{
    for (const auctl_element &element : elements)
        if (subject == element.subject && what == element.what)
            return &element;
    return nullptr;
}

std::string auctl_settable_list()
{
    std::string list;
    for (const auctl_element &element : elements)
        list += (list.empty() ? "" : ", ") + std::string(element.tag);
    return list;
}

std::string auctl_element_name(const auctl_element &element)
{
    return std::string(element.subject) + " " + element.what;
}

bool auctl_check_value(const auctl_element &element, const std::string &value,
                       std::string &normalised, std::string &error)
{
    const std::string name = auctl_element_name(element);
    if (std::strcmp(element.what, "gain") == 0) {
        if (valid_gain(value, normalised))
            return true;
        error = name + " needs a whole number from 0 to 100" +
                (element.announced ? " (or a change such as +5 or -10)" : "") + ", not '" +
                value + "'";
        return false;
    }
    if (valid_port(value)) {
        normalised = value;
        return true;
    }
    error = name + " needs + (the next port) or a port name such as " + port_examples(element) +
            ", not '" + value + "'";
    return false;
}

bool auctl_relative_gain(const std::string &value, int &delta)
{
    if (value.size() < 2 || value.size() > 4 || (value[0] != '+' && value[0] != '-') ||
        value.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    delta = std::stoi(value.substr(1)) * (value[0] == '-' ? -1 : 1);
    return true;
}
