// Applying a value to the mixer: the one path every change the daemon makes
// takes, whether a controller's command asked for it (audio_set, or
// audio_step for a relative change) or a script wrote an element (the
// elements' write traces). The value is applied, what the mixer then holds
// is read back and announced once. A value the mixer refuses, or that is no
// value for the element, is not announced: the change fails with the
// reason. The elements themselves show what was last announced, through
// their read traces.
#include "bindings_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "mixer.h"
#include "visible.h"

namespace {

// The level a gain text asks for (protocol_gain_number: "50.7" is 50),
// limited to the mixer's 0..100. False for any other text.
bool level_of(const char *text, int &level)
{
    long value;
    if (!protocol_gain_number(text, value))
        return false;
    level = protocol_level(value);
    return true;
}

// Leaves why a text was refused: "SUBJECT "TEXT" REASON", the text quoted
// (a long one shortened).
int refused_text(Tcl_Interp *interp, const char *subject, const char *text, const char *reason)
{
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s \"%s\" %s", subject, visible_shortened(text).c_str(), reason));
    return TCL_ERROR;
}

// Leaves why a gain text was refused.
int no_number(Tcl_Interp *interp, const char *text)
{
    return refused_text(interp, "value", text, "is no number");
}

// Leaves the reason of the mixer's refusal, from errno.
int refused(Tcl_Interp *interp, const char *reason)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reason, -1));
    return TCL_ERROR;
}

// Asks the mixer for the change: 0, or -1 with the reason in the result.
int request(Tcl_Interp *interp, int element, const char *text)
{
    const int array = element_array(element);
    int status;
    if (element == RECORD_GAIN || element == PLAY_GAIN) {
        int level;
        if (!level_of(text, level))
            return no_number(interp, text);
        status = array == SIDE_RECORD ? mixer_set_gain(level) : mixer_set_volume(level);
    } else {
        const int code = protocol_port_code(array, text);
        if (code == 0)
            return refused(interp, "no such port");
        status = bindings_select_port(array, code);
    }
    return status < 0 ? refused(interp, std::strerror(errno)) : 0;
}

// Asks the mixer to move a gain by a step: 0, or -1 with the reason in the
// result.
int request_step(Tcl_Interp *interp, int element, long step)
{
    const int status = element == RECORD_GAIN ? mixer_step_gain(step) : mixer_step_volume(step);
    return status < 0 ? refused(interp, std::strerror(errno)) : 0;
}

// After a change the mixer took: reads the element back, announces what the
// mixer holds and leaves it in the result. A change the read-back took in
// from the mixer's events (a card) is published soon, since its event is
// used up.
int announce_held(Tcl_Interp *interp, int element, unsigned changes_before)
{
    const int held = read_element(element);
    if (announce(element, held) != TCL_OK)
        return TCL_ERROR;
    if (mixer_changes_taken() != changes_before)
        publish_soon();
    char shown[16];
    element_text(element, held, shown);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(shown, -1));
    return TCL_OK;
}

// A relative change takes the same path as a set: the mixer moves each
// channel by the step, then the element is read back and announced.
int step_element(Tcl_Interp *interp, int element, long step)
{
    const unsigned changes = mixer_changes_taken();
    if (request_step(interp, element, step) != 0)
        return TCL_ERROR;
    return announce_held(interp, element, changes);
}

// The text a trace's error hands to the interpreter, which copies it at once.
char *trace_error(Tcl_Interp *interp)
{
    static char message[256];
    std::snprintf(message, sizeof message, "%s", Tcl_GetStringResult(interp));
    return message;
}

}  // namespace

// The monitor has no mixer channel: it holds 0 whatever number is asked,
// and is not announced; a text that is no number is refused as for any gain.
int apply_element(Tcl_Interp *interp, int element, const char *text)
{
    if (element == MONITOR_GAIN) {
        long ignored;
        if (!protocol_gain_number(text, ignored))
            return no_number(interp, text);
        Tcl_SetObjResult(interp, Tcl_NewIntObj(0));
        return TCL_OK;
    }
    const unsigned changes = mixer_changes_taken();
    if (request(interp, element, text) != 0)
        return TCL_ERROR;
    return announce_held(interp, element, changes);
}

// audio_set TAG VALUE: applies the value to the element the tag names and
// returns what the mixer then holds; a refusal is worded as a refused write
// of the element would be.
int audio_set_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    const int element = objc == 3 ? protocol_element_named(Tcl_GetString(objv[1])) : -1;
    if (element < 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(
            "usage: audio_set record(port)|play(port)|record(gain)|play(gain)|monitor(gain) VALUE", -1));
        return TCL_ERROR;
    }
    if (apply_element(interp, element, Tcl_GetString(objv[2])) == TCL_OK)
        return TCL_OK;
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't set \"%s\": %s", Tcl_GetString(objv[1]),
                                           Tcl_GetStringResult(interp)));
    return TCL_ERROR;
}

int step_gain(Tcl_Interp *interp, int element, std::string_view text)
{
    const char *tag = PROTOCOL_ELEMENT_TABLE[element].tag;
    long step;
    if (!protocol_gain_number(text, step)) {
        char subject[32];
        std::snprintf(subject, sizeof subject, "%s step", tag);
        return refused_text(interp, subject, std::string(text).c_str(), "refused: it is no number");
    }
    if (step_element(interp, element, step) == TCL_OK)
        return TCL_OK;
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't add to \"%s\": %s", tag, Tcl_GetStringResult(interp)));
    return TCL_ERROR;
}

// audio_step TAG STEP: step_gain for a script; returns what the mixer then
// holds.
int audio_step_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    const int element = objc == 3 ? protocol_element_named(Tcl_GetString(objv[1])) : -1;
    if (element != RECORD_GAIN && element != PLAY_GAIN) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("usage: audio_step record(gain)|play(gain) STEP", -1));
        return TCL_ERROR;
    }
    int length = 0;
    const char *text = Tcl_GetStringFromObj(objv[2], &length);
    return step_gain(interp, element, std::string_view(text, static_cast<std::size_t>(length)));
}

// A script's write applies the written text, read by the element's global
// name: a trace is told the name the write used, which through a
// procedure's link or upvar is a local one. The element goes on showing
// what was last announced: reads pass the read trace.
char *element_write_trace(ClientData data, Tcl_Interp *interp, const char *, const char *, int) noexcept
{
    const int element = bindings_client_int(data);
    const char *text = Tcl_GetVar2(interp, protocol_side_name(element_array(element)),
                                   PROTOCOL_ELEMENT_TABLE[element].word, TCL_GLOBAL_ONLY);
    if (apply_element(interp, element, text != nullptr ? text : "") == TCL_OK)
        return nullptr;
    return trace_error(interp);
}

// A read shows what was last announced. The interpreter calls no trace of
// an element while one of its traces runs, so this write is only a write.
char *element_read_trace(ClientData data, Tcl_Interp *interp, const char *, const char *, int) noexcept
{
    const int element = bindings_client_int(data);
    char text[16] = "0";
    if (element != MONITOR_GAIN)
        element_text(element, publisher.announced[element], text);
    Tcl_SetVar2(interp, protocol_side_name(element_array(element)), PROTOCOL_ELEMENT_TABLE[element].word, text,
                TCL_GLOBAL_ONLY);
    return nullptr;
}
