// The compiled write traces: a write of a gain or port element, by a
// command or a script, is applied to the mixer first; then what the mixer
// holds is read back and announced, once. A value the mixer refuses is not
// announced: the write fails with the mixer's reason, and the element shows
// what was last announced.
#include "bindings_internal.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "mixer.h"

namespace {

// The written text, read where the write was made: through a procedure's
// global link the names are local, so only the given scope bit is used.
const char *written_text(Tcl_Interp *interp, const char *name1, const char *name2, int flags)
{
    return Tcl_GetVar2(interp, name1, name2, flags & TCL_GLOBAL_ONLY);
}

constexpr std::size_t SHOWN_VALUE = 40;  // characters of a refused value a report quotes

// The level a gain text asks for: its leading number (an optional sign, then
// digits; what follows is ignored, so "50.7" is 50), limited to the mixer's
// 0..100. False for a text that does not begin with a number: reading it as 0
// would mute the element.
bool level_of(const char *text, int &level)
{
    long value;
    if (!bindings_leading_number(text, value))
        return false;
    level = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
    return true;
}

// Why a gain text was refused, quoting it (a long one shortened).
std::string no_number(const char *text)
{
    std::string shown = text == nullptr ? "" : text;
    if (shown.size() > SHOWN_VALUE)
        shown = shown.substr(0, SHOWN_VALUE) + "...";
    return "value \"" + shown + "\" is no number";
}

// A trace's error text lives until the next trace fails; the interpreter
// copies it at once.
char *trace_error(const char *text)
{
    static char message[256];
    std::strncpy(message, text, sizeof message - 1);
    message[sizeof message - 1] = '\0';
    return message;
}

// The mixer refused: the element goes back to what was last announced, and
// the write fails with the mixer's reason.
char *refused(int element, const char *reason)
{
    show_announced(element);
    return trace_error(reason);
}

// Announces what the mixer now holds for the element; a failed announcement
// fails the write with its reason. A change of another program that the
// read-back took in from the mixer's events is published soon.
char *applied(Tcl_Interp *interp, int element, unsigned changes_before)
{
    const int code = announce_element(element, read_element(element));
    if (audio_changes_taken() != changes_before)
        publish_soon();
    return code == TCL_OK ? nullptr : trace_error(Tcl_GetStringResult(interp));
}

}  // namespace

// Applies a written gain, clamped to 0..100, and announces what the mixer
// then holds. The monitor has no mixer channel: it always reads 0 and is
// not announced.
char *gain_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                 int flags)
{
    if (publisher_showing())
        return nullptr;
    const int array = bindings_client_int(data);
    if (array == ARRAY_MONITOR) {
        Tcl_SetVar2(interp, "monitor", "gain", "0", TCL_GLOBAL_ONLY);
        return nullptr;
    }
    const int element = array == ARRAY_RECORD ? RECORD_GAIN : PLAY_GAIN;
    const char *text = written_text(interp, name1, name2, flags);
    int level;
    if (!level_of(text, level))
        return refused(element, no_number(text).c_str());
    const unsigned changes = audio_changes_taken();
    const int status = array == ARRAY_RECORD ? audio_set_gain(level) : audio_set_volume(level);
    if (status < 0)
        return refused(element, std::strerror(errno));
    return applied(interp, element, changes);
}

// Selects the port a written name stands for and announces the port the
// mixer then has. A name that is no port of that side selects nothing.
char *port_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                 int flags)
{
    if (publisher_showing())
        return nullptr;
    const int array = bindings_client_int(data);
    const int element = array == ARRAY_RECORD ? RECORD_PORT : PLAY_PORT;
    const int code = bindings_port_code(array, written_text(interp, name1, name2, flags));
    if (code == 0)
        return refused(element, "no such port");
    const unsigned changes = audio_changes_taken();
    if (bindings_select_port(array, code) < 0)
        return refused(element, std::strerror(errno));
    return applied(interp, element, changes);
}
