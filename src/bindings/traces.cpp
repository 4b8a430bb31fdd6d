// The compiled write traces: every write of a gain or port element becomes
// a mixer request.
#include "bindings_internal.h"

#include <cerrno>
#include <cstring>

#include "mixer.h"

namespace {

// The written text, read where the write was made: through a procedure's
// global link the names are local, so only the given scope bit is used.
const char *written_text(Tcl_Interp *interp, const char *name1, const char *name2, int flags)
{
    return Tcl_GetVar2(interp, name1, name2, flags & TCL_GLOBAL_ONLY);
}

// The leading integer of a gain text, limited to the mixer's 0..100.
int level_of(const char *text)
{
    const long value = bindings_leading_integer(text);
    return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
}

// A trace's answer: no text on success, the errno text when the mixer refused.
char *trace_result(int status, int error)
{
    return status < 0 ? std::strerror(error) : nullptr;
}

}  // namespace

// Applies a written gain to the mixer and writes back what the mixer reports.
char *gain_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                 int flags)
{
    const int level = level_of(written_text(interp, name1, name2, flags));
    int status = 0;
    int error = 0;
    switch (bindings_client_int(data)) {
    case ARRAY_RECORD:
        status = audio_set_gain(level);
        error = errno;  // of the refused write, not of the read-back below
        bindings_set_number(interp, "record", "gain", audio_get_gain());
        break;
    case ARRAY_PLAY:
        status = audio_set_volume(level);
        error = errno;
        bindings_set_number(interp, "play", "gain", audio_get_volume());
        break;
    default:  // the monitor has no mixer channel and always reads 0
        Tcl_SetVar2(interp, "monitor", "gain", "0", TCL_GLOBAL_ONLY);
        break;
    }
    return trace_result(status, error);
}

// Selects the port a written name stands for; the element keeps the name.
char *port_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                 int flags)
{
    const int array = bindings_client_int(data);
    const int code = bindings_port_code(array, written_text(interp, name1, name2, flags));
    if (code == 0)
        return nullptr;
    const int status = bindings_select_port(array, code);
    return trace_result(status, errno);
}
