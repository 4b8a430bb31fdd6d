// The daemon's state as its announcements tell it.
#include "state.h"

#include <algorithm>

#include "output.h"
#include "values.h"

namespace {

// A gain that JSON can carry as a number as it stands: decimal digits
// without a leading zero, or the daemon's -1 for a gain it could not read.
bool is_number(const std::string &text)
{
    // The only negative value let through as a number.
    if (text == "-1")
        return true;
    AuctlGain gain;
    // At most nine characters, so even 999999999 fits a 32-bit integer. The order matters:
    // gain.plain is read only after the parse succeeded.
    return text.size() <= 9 && auctl_parse_gain(text, gain) && gain.plain;
}

// The JSON value of slot I: null, a number or a string.
std::string json_value(const AuctlState &state, size_t i)
{
    return state.known[i] ? auctl_json_value(auctl_state_tags()[i], state.value[i]) : "null";
}

}  // namespace

// Filled once, on the first call, by filtering auctl_elements. ANNOUNCED_ELEMENTS must equal the
// number of elements marked announced: one more would write past the array, one fewer would leave
// a null tag that auctl_state_slot then compares.
const std::array<const char *, ANNOUNCED_ELEMENTS> &auctl_state_tags()
{
    static const std::array<const char *, ANNOUNCED_ELEMENTS> tags = [] {
        std::array<const char *, ANNOUNCED_ELEMENTS> announced{};
        size_t at = 0;
        for (const AuctlElement &element : auctl_elements())
            if (element.announced)
                announced[at++] = element.tag;
        return announced;
    }();
    return tags;
}

int auctl_state_slot(const std::string &tag)
{
    const auto &tags = auctl_state_tags();
    for (size_t i = 0; i < tags.size(); ++i)
        if (tag == tags[i])
            return static_cast<int>(i);
    return -1;
}

// A repeated announcement overwrites the value, and nothing here sets known back to false. An
// element without a slot leaves STATE as it was.
bool auctl_state_update(AuctlState &state, const AuctlAnnouncement &ann)
{
    const int i = auctl_state_slot(ann.element);
    if (i < 0)
        return false;
    state.value[i] = ann.value;
    state.known[i] = true;
    return true;
}

// The pointer leads into STATE: it must not outlive it, and a later update changes the text it
// points to. An announced empty value gives a pointer to an empty string, not nullptr.
const std::string *auctl_state_value(const AuctlState &state, const std::string &tag)
{
    const int i = auctl_state_slot(tag);
    return i >= 0 && state.known[i] ? &state.value[i] : nullptr;
}

bool auctl_state_complete(const AuctlState &state)
{
    for (bool known : state.known)
        if (!known)
            return false;
    return true;
}

// Not the opposite of auctl_state_complete: with one element known and the others not, both return
// false.
bool auctl_state_empty(const AuctlState &state)
{
    for (bool known : state.known)
        if (known)
            return false;
    return true;
}

std::string auctl_state_line(const std::string &tag, const std::string &value)
{
    const AuctlElement *element = auctl_find_tag(tag);
    std::string name = element ? auctl_element_name(*element) : auctl_visible(tag);
    // Pads names to 13 columns but keeps at least one space: "record gain" (11) gets two, while a
    // name of 13 characters grows to 14.
    name.resize(std::max<size_t>(name.size() + 1, 13), ' ');
    return name + auctl_visible(value);
}

// A port's value stays a string even when it consists of digits; only gains reach is_number.
std::string auctl_json_value(const std::string &tag, const std::string &value)
{
    const AuctlElement *element = auctl_find_tag(tag);
    const bool gain = element && auctl_is_gain(*element);
    return gain && is_number(value) ? value : "\"" + auctl_json_escape(value) + "\"";
}

std::string auctl_element_json(const std::string &tag, const std::string &value)
{
    // This check comes first because the lookup below is dereferenced without a test.
    if (auctl_state_slot(tag) < 0)
        return "";
    const AuctlElement &element = *auctl_find_tag(tag);
    return "\"" + std::string(element.subject) + "\":{\"" + element.what + "\":" +
           auctl_json_value(tag, value) + "}";
}

std::string auctl_state_text(const AuctlState &state)
{
    std::string text;
    for (size_t i = 0; i < ANNOUNCED_ELEMENTS; ++i)
        if (state.known[i])
            text += auctl_state_line(auctl_state_tags()[i], state.value[i]) + "\n";
    return text;
}

// Each side an object of its own, its elements in the order of
// auctl_state_tags, which lists a side's elements together.
std::string auctl_state_json(const AuctlState &state)
{
    std::string json = "{";
    const char *side = nullptr;
    for (size_t i = 0; i < ANNOUNCED_ELEMENTS; ++i) {
        const AuctlElement &element = *auctl_find_tag(auctl_state_tags()[i]);
        // A change of subject closes the previous side and opens the next, so the output grows as
        // {"record":{"port":..,"gain":.. and then },"play":{. Were a side's elements not adjacent,
        // its key would appear twice.
        if (side == nullptr || std::string(side) != element.subject)
            json += std::string(side == nullptr ? "" : "},") + "\"" + element.subject + "\":{";
        else
            json += ",";
        side = element.subject;
        json += "\"" + std::string(element.what) + "\":" + json_value(state, i);
    }
    // The first brace closes the last side, which the loop leaves open, and the second the whole
    // object.
    return json + "}}";
}
