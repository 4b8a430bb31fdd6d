// The application start-up of the bindings: first publication, commands,
// compiled write traces, the three control scripts, the activity flags.
#include "bindings.h"
#include "bindings_internal.h"

#include "log.h"
#include "log_command.h"
#include "scripts.h"

Tcl_Interp *main_interp = nullptr;

namespace {

// One compiled write trace: the element, its procedure and its client data.
struct CompiledTrace {
    const char *array;
    const char *element;
    Tcl_VarTraceProc *proc;
    int data;
};

// In creation order: every write of these elements is applied to the mixer
// and what the mixer then holds is announced.
constexpr CompiledTrace compiled_traces[] = {
    {"record", "gain", gain_trace, ARRAY_RECORD},
    {"play", "gain", gain_trace, ARRAY_PLAY},
    {"monitor", "gain", gain_trace, ARRAY_MONITOR},
    {"record", "port", port_trace, ARRAY_RECORD},
    {"play", "port", port_trace, ARRAY_PLAY},
};

// In evaluation order: each script uses what the ones before it define.
constexpr const char *control_scripts[] = {control_script, control_udp_script, startup_script};

// The commands the scripts need beyond the interpreter's own.
void create_commands(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "ports", ports_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "audio_state", audio_state_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "audio_level", audio_level_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "Tcl_SetSockBuffer", set_sock_buffer_cmd, nullptr, nullptr);
    log_register(interp);
    local_address_register(interp);
}

// No procedure is active yet, so the traces lie on the global arrays.
void create_traces(Tcl_Interp *interp)
{
    for (const CompiledTrace &trace : compiled_traces)
        Tcl_TraceVar2(interp, trace.array, trace.element, TCL_TRACE_WRITES, trace.proc,
                      bindings_client_data(trace.data));
}

// A failed script is reported, as one line, and start-up goes on with the
// next one.
void evaluate_script(Tcl_Interp *interp, const char *script)
{
    if (Tcl_Eval(interp, script) == TCL_OK)
        return;
    log_say("start-up script failed: %s", Tcl_GetStringResult(interp));
}

// Flags 0: no procedure is active, so these reach the global arrays.
void clear_activity(Tcl_Interp *interp)
{
    Tcl_SetVar2(interp, "play", "errors", "0", 0);
    Tcl_SetVar2(interp, "play", "active", "0", 0);
    Tcl_SetVar2(interp, "record", "errors", "0", 0);
    Tcl_SetVar2(interp, "record", "active", "0", 0);
}

}  // namespace

// Everything of start-up up to the scripts. The first publication comes
// before the traces, so it reaches none and opens the mixer quietly.
void bindings_attach(Tcl_Interp *interp)
{
    main_interp = interp;
    publish_timer(bindings_client_data(0));
    create_commands(interp);
    create_traces(interp);
}

// Brings the bindings and the control scripts together, once, from main.
int audio_app_init(Tcl_Interp *interp)
{
    bindings_attach(interp);
    for (const char *script : control_scripts)
        evaluate_script(interp, script);
    clear_activity(interp);
    return TCL_OK;
}
