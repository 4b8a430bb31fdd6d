// The daemon's state as its announcements tell it.
#include "state.h"

#include <algorithm>

#include "output.h"
#include "values.h"

namespace {

constexpr std::array<const char *, 4> tags = {"record(port)", "record(gain)", "play(port)",
                                              "play(gain)"};

// Where TAG is kept in a state, -1 for other elements.
int slot(const std::string &tag)
{
    for (size_t i = 0; i < tags.size(); ++i)
        if (tag == tags[i])
            return static_cast<int>(i);
    return -1;
}

// A gain that JSON can carry as a number as it stands: decimal digits
// without a leading zero, or the daemon's -1 for a gain it could not read.
bool is_number(const std::string &text)
{
    if (text == "-1")
        return true;
    auctl_gain gain;
    return text.size() <= 9 && auctl_parse_gain(text, gain) && gain.plain;
}

// The JSON value of slot I: null, a number or a string.
std::string json_value(const auctl_state &state, size_t i)
{
    return state.known[i] ? auctl_json_value(tags[i], state.value[i]) : "null";
}

}  // namespace

const std::array<const char *, 4> &auctl_state_tags()
{
    return tags;
}

bool auctl_state_update(auctl_state &state, const auctl_announcement &ann)
{
    const int i = slot(ann.element);
    if (i < 0)
        return false;
    state.value[i] = ann.value;
    state.known[i] = true;
    return true;
}

const std::string *auctl_state_value(const auctl_state &state, const std::string &tag)
{
    const int i = slot(tag);
    return i >= 0 && state.known[i] ? &state.value[i] : nullptr;
}

bool auctl_state_complete(const auctl_state &state)
{
    for (bool known : state.known)
        if (!known)
            return false;
    return true;
}

bool auctl_state_empty(const auctl_state &state)
{
    for (bool known : state.known)
        if (known)
            return false;
    return true;
}

std::string auctl_state_line(const std::string &tag, const std::string &value)
{
    const auctl_element *element = auctl_find_tag(tag);
    std::string name = element ? auctl_element_name(*element) : auctl_visible(tag);
    name.resize(std::max<size_t>(name.size() + 1, 13), ' ');
    return name + auctl_visible(value);
}

std::string auctl_json_value(const std::string &tag, const std::string &value)
{
    const bool gain = tag.size() > 6 && tag.compare(tag.size() - 6, 6, "(gain)") == 0;
    return gain && is_number(value) ? value : "\"" + auctl_json_escape(value) + "\"";
}

std::string auctl_element_json(const std::string &tag, const std::string &value)
{
    const size_t open = tag.find('(');
    const size_t close = tag.rfind(')');
    if (slot(tag) < 0 || open == std::string::npos || close == std::string::npos || close < open)
        return "";
    return "\"" + tag.substr(0, open) + "\":{\"" + tag.substr(open + 1, close - open - 1) +
           "\":" + auctl_json_value(tag, value) + "}";
}

std::string auctl_state_text(const auctl_state &state)
{
    std::string text;
    for (size_t i = 0; i < tags.size(); ++i)
        if (state.known[i])
            text += auctl_state_line(tags[i], state.value[i]) + "\n";
    return text;
}

std::string auctl_state_json(const auctl_state &state)
{
    return "{\"record\":{\"port\":" + json_value(state, 0) + ",\"gain\":" + json_value(state, 1) +
           "},\"play\":{\"port\":" + json_value(state, 2) + ",\"gain\":" + json_value(state, 3) +
           "}}";
}
