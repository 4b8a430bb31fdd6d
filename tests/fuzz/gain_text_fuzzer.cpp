// Fuzzes the text written into the elements that drive the mixer, as their
// write traces apply it: a gain that is a number (a sign, digits, a
// fraction dropped), clamped to 0..100 and read back from the mixer (any
// other text refused whole), and the exact names of the ports.
// The first byte of an input picks the element, the rest is the text.
#include <cctype>
#include <climits>
#include <cstdint>
#include <string>
#include <sys/soundcard.h>

#include "bindings_internal.h"
#include "fuzz_support.h"
#include "mixer.h"

namespace {

struct Element {
    const char *array;
    const char *name;
};

constexpr Element ELEMENTS[] = {
    {"record", "gain"}, {"play", "gain"}, {"monitor", "gain"}, {"record", "port"}, {"play", "port"},
};

Tcl_Interp *interp = nullptr;

// The level a gain text asks for, worked out apart from the daemon's code:
// a sign, digits and a fraction (".5", dropped), then clamped into 0..100;
// -1 for any other text, which is refused.
int expected_level(const std::string &text)
{
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const auto digit = [&](size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    if (!digit(at))
        return -1;
    long long value = 0;
    for (; digit(at); ++at)
        value = value > 1000 ? value : value * 10 + (text[at] - '0');
    if (at < text.size() && text[at] == '.' && digit(at + 1))
        for (++at; digit(at); ++at) {
        }
    if (at != text.size())
        return -1;
    if (negative)
        value = -value;
    return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
}

// The element's text now.
std::string element_text(const Element &element)
{
    const char *text = Tcl_GetVar2(interp, element.array, element.name, TCL_GLOBAL_ONLY);
    return text ? text : "(none)";
}

// The level word of the channel a gain element drives: the selected input
// for record, PCM for play.
int mixer_word(const Element &element)
{
    const sim_state state = fuzz_mixer_state();
    if (std::string(element.array) == "play")
        return state.pcm;
    return state.recsrc == SOUND_MASK_LINE ? state.line : state.mic;
}

// A gain reads back as the level its text asks for, and the mixer holds it;
// a text without a number is refused, and element and mixer stay as they were.
void check_gain(const Element &element, const std::string &text, const std::string &before_text,
                int before_word, bool written)
{
    const int level = expected_level(text);
    const std::string read_back = element_text(element);
    if (std::string(element.array) == "monitor") {
        if (read_back != "0" || !written)
            fuzz_fail("monitor(gain) reads \"" + read_back + "\", not 0");
        return;
    }
    if (written != (level >= 0))
        fuzz_fail("the write of \"" + text + "\" to " + element.array + "(gain) " +
                  (written ? "was taken" : "was refused: " + std::string(Tcl_GetStringResult(interp))));
    if (level < 0) {
        if (read_back != before_text || mixer_word(element) != before_word)
            fuzz_fail("the refused \"" + text + "\" changed " + element.array + "(gain)");
        return;
    }
    if (read_back != std::to_string(level))
        fuzz_fail(std::string(element.array) + "(gain) reads \"" + read_back + "\" after \"" +
                  text + "\", not " + std::to_string(level));
    if (mixer_word(element) != (level | level << 8))
        fuzz_fail("the mixer did not get level " + std::to_string(level) + " for \"" + text + "\"");
}

// Only an exact port name selects a port (and the element then holds it);
// any other text is refused, the element naming the port selected before.
void check_port(const Element &element, const std::string &text, const sim_state &before, bool written)
{
    const bool record = std::string(element.array) == "record";
    const bool is_port = record ? text == "microphone" || text == "line" : text == "headphone" || text == "line";
    if (written != is_port)
        fuzz_fail(std::string("the write of \"") + text + "\" to " + element.array + "(port) " +
                  (written ? "was taken" : "was refused"));
    if (written && element_text(element) != text)
        fuzz_fail(std::string(element.array) + "(port) does not hold \"" + text + "\"");
    if (!record)
        return;
    const int source = fuzz_mixer_state().recsrc;
    const int expected = text == "microphone" ? SOUND_MASK_MIC
                         : text == "line"     ? SOUND_MASK_LINE
                                              : before.recsrc;
    if (source != expected)
        fuzz_fail("the recording source is " + std::to_string(source) + " after \"" + text + "\"");
}

}  // namespace

// An interpreter with the daemon's compiled traces, on the simulated mixer.
extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    fuzz_enter_sandbox(*argv);
    if (mixer_open() < 0)
        fuzz_fail(std::string("no simulated mixer: ") + mixer_open_failure());
    interp = Tcl_CreateInterp();
    bindings_attach(interp);  // the publisher, the commands and the compiled traces
    // Announcements go nowhere here.
    if (Tcl_Eval(interp, "audio_announce_on [open /dev/null w]") != TCL_OK)
        fuzz_fail(std::string("no channel to announce on: ") + Tcl_GetStringResult(interp));
    return 0;
}

// One input: one write of one element, then its checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const Element &element = ELEMENTS[data[0] % (sizeof ELEMENTS / sizeof ELEMENTS[0])];
    // As a Tcl value the text may hold NULs; the traces read it as a C string.
    Tcl_Obj *value = Tcl_NewStringObj(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    Tcl_IncrRefCount(value);
    const std::string text = Tcl_GetString(value);
    const sim_state before = fuzz_mixer_state();
    const std::string before_text = element_text(element);
    const int before_word = mixer_word(element);
    const bool written = Tcl_SetVar2Ex(interp, element.array, element.name, value,
                                       TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) != nullptr;
    Tcl_DecrRefCount(value);
    if (std::string(element.name) == "gain") {
        check_gain(element, text, before_text, before_word, written);
    } else {
        check_port(element, text, before, written);
    }
    return 0;
}
