// The choice of an ALSA card's elements (mixer_alsa_layout.h).
#include "mixer_alsa_layout.h"

#include <cstring>

#include "mixer.h"

namespace {

// The playback elements tried for the volume, in order of preference; a
// USB headset or speaker may have neither of the first two, only one of the last.
constexpr const char *volume_names[] = {"PCM", "Master", "Speaker", "Headphone"};
// The enumerations that choose the recording source.
constexpr const char *source_names[] = {"Capture Source", "Input Source"};
// The capture volume of whatever input records, on cards whose inputs have none.
constexpr const char *CAPTURE_NAME = "Capture";

using Elements = std::vector<AlsaElement>;

// The word an input's elements and items are named with.
const char *input_word(int port)
{
    return port == PORT_MICROPHONE ? "Mic" : "Line";
}

// The element with exactly this name (and index 0), or -1.
int find(const Elements &elements, const char *name)
{
    for (size_t i = 0; i < elements.size(); i++)
        if (elements[i].name == name && elements[i].index == 0)
            return static_cast<int>(i);
    return -1;
}

// True when an element has a capture volume of its own. A common volume
// ("Mic Boost Volume", which alsa-lib counts as playback and capture alike)
// is an amplifier ahead of an input, a few steps wide: it is not the input's
// recording gain.
bool has_capture_gain(const AlsaElement &elem)
{
    return elem.capture_volume && !elem.common_volume;
}

// True when an element can stand for a recording input: a capture switch or
// a capture volume of its own. A boost is not an input: taken for one, it
// would get the recording gain, and the start-up gain of 0 would silence it.
bool is_input(const AlsaElement &elem)
{
    return has_capture_gain(elem) || elem.capture_switch;
}

// The input element for a word: the element named exactly so, else the
// first capture element whose name holds it ("Front Mic", "Line In").
int find_input(const Elements &elements, const char *word)
{
    const int exact = find(elements, word);
    if (exact >= 0 && is_input(elements[exact]))
        return exact;
    for (size_t i = 0; i < elements.size(); i++)
        if (elements[i].name.find(word) != std::string::npos && is_input(elements[i]))
            return static_cast<int>(i);
    return -1;
}

// The input an enumeration item's name stands for: the input whose element
// has that very name, or without an element whose word it is (exact), or the
// one whose word the name holds; or nullptr. An HDA codec without a "Mic"
// capture element may list "Front Mic" before "Mic": the microphone is "Mic".
AlsaLayoutInput *input_for_item(AlsaLayout &layout, const Elements &elements, const std::string &item, bool exact)
{
    for (AlsaLayoutInput &input : layout.inputs) {
        const char *word = input_word(input.port);
        const std::string own = input.elem >= 0 ? elements[input.elem].name : word;
        if (exact ? item == own : item.find(word) != std::string::npos)
            return &input;
    }
    return nullptr;
}

// Finds a source enumeration and numbers the inputs' items in it: items
// named like an input's element first ("Mic" before "Front Mic"), then
// items that hold its word. False without one.
bool choose_enumeration(AlsaLayout &layout, const Elements &elements)
{
    for (const char *name : source_names) {
        const int found = find(elements, name);
        if (found < 0 || !elements[found].enumerated)
            continue;
        const std::vector<std::string> &items = elements[found].items;
        for (bool exact : {true, false})
            for (size_t i = 0; i < items.size(); i++) {
                AlsaLayoutInput *input = input_for_item(layout, elements, items[i], exact);
                if (input != nullptr && input->item < 0)
                    input->item = static_cast<int>(i);
            }
        layout.enumeration = found;
        return true;
    }
    return false;
}

// True when some element is one of an exclusive group of capture switches:
// the card chooses its source with them, whether or not our inputs are in it.
bool has_exclusive_group(const Elements &elements)
{
    for (const AlsaElement &elem : elements)
        if (elem.capture_switch && elem.capture_switch_exclusive)
            return true;
    return false;
}

// True when the card can make the input its source (or, having no selector,
// records from it anyway). An input the selector does not reach records
// nothing: it is no port, and takes no gain.
bool can_record(const AlsaLayout &layout, const Elements &elements, const AlsaLayoutInput &input)
{
    switch (layout.source) {
    case SOURCE_ENUMERATION:
        return input.item >= 0;
    case SOURCE_SWITCHES:
        return input.elem >= 0 && elements[input.elem].capture_switch;
    case SOURCE_NONE:
        return input.elem >= 0;
    }
    return false;
}

// An element's name in quotes, or "none".
std::string quoted(const Elements &elements, int elem)
{
    return elem < 0 ? "none" : "\"" + elements[elem].name + "\"";
}

// How the capture switches choose: each input's alone (the daemon turns
// the others off), or the card's, which let one be on at a time.
const char *switches_kind(const AlsaLayout &layout, const Elements &elements)
{
    bool inputs_switch = false;
    for (const AlsaLayoutInput &input : layout.inputs)
        if (input.elem >= 0 && elements[input.elem].capture_switch) {
            inputs_switch = true;
            if (elements[input.elem].capture_switch_exclusive)
                return "chosen with capture switches, one on at a time";
        }
    return !inputs_switch && has_exclusive_group(elements) ? "chosen with capture switches, one on at a time"
                                                           : "chosen with their capture switches";
}

}  // namespace

// Decides once which element stands for what.
AlsaLayout alsa_choose_layout(const Elements &elements)
{
    AlsaLayout layout;
    layout.inputs[0] = {PORT_LINE_IN, -1, -1, -1, false};
    layout.inputs[1] = {PORT_MICROPHONE, -1, -1, -1, false};
    for (const char *name : volume_names) {
        const int found = find(elements, name);
        if (found >= 0 && elements[found].playback_volume) {
            layout.volume = found;
            break;
        }
    }
    for (AlsaLayoutInput &input : layout.inputs)
        input.elem = find_input(elements, input_word(input.port));
    if (choose_enumeration(layout, elements))
        layout.source = SOURCE_ENUMERATION;
    else {
        for (const AlsaLayoutInput &input : layout.inputs)
            if (input.elem >= 0 && elements[input.elem].capture_switch)
                layout.source = SOURCE_SWITCHES;
        // A driver's "Capture Source" that lists neither input (only "CD", say)
        // still chooses what the card records: none of our inputs.
        if (layout.source == SOURCE_NONE && has_exclusive_group(elements))
            layout.source = SOURCE_SWITCHES;
    }
    int capture = find(elements, CAPTURE_NAME);
    if (capture >= 0 && !elements[capture].capture_volume)
        capture = -1;
    for (AlsaLayoutInput &input : layout.inputs) {
        input.offered = can_record(layout, elements, input);
        if (input.offered)
            input.gain = input.elem >= 0 && has_capture_gain(elements[input.elem]) ? input.elem : capture;
    }
    return layout;
}

// Names what was chosen: each input by its element, or its enumeration
// item; the shared gain, when one serves the inputs; how the one that
// records is chosen.
std::string alsa_describe_layout(const AlsaLayout &layout, const Elements &elements)
{
    std::string inputs;
    int shared_gain = -1;
    for (const AlsaLayoutInput &input : layout.inputs) {
        if (!input.offered)
            continue;
        inputs += inputs.empty() ? "" : " ";
        inputs += input.elem >= 0 ? quoted(elements, input.elem)
                                  : "\"" + elements[layout.enumeration].items[input.item] + "\"";
        if (input.gain >= 0 && input.gain != input.elem)
            shared_gain = input.gain;
    }
    if (shared_gain >= 0)
        inputs += ", gain " + quoted(elements, shared_gain);
    const std::string source = layout.source == SOURCE_ENUMERATION
                                   ? "chosen with " + quoted(elements, layout.enumeration)
                               : layout.source == SOURCE_SWITCHES ? switches_kind(layout, elements)
                                                                  : "every input records at once";
    return "volume " + quoted(elements, layout.volume) + ", inputs " + (inputs.empty() ? "none" : inputs) + ", " +
           source;
}
