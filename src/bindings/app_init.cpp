// The application start-up of the bindings: first publication, commands,
// elements' traces, the three control scripts, the activity flags.
#include "bindings.h"
#include "bindings_internal.h"

#include "log.h"
#include "log_command.h"
#include "scripts.h"

Tcl_Interp *main_interp = nullptr;

namespace {

// The elements a script's write applies to the mixer, and whose reads show
// what was last announced, in creation order.
constexpr int traced_elements[] = {RECORD_GAIN, PLAY_GAIN, MONITOR_GAIN, RECORD_PORT, PLAY_PORT};

// In evaluation order: each script uses what the ones before it define.
constexpr const char *control_scripts[] = {control_script, control_udp_script, startup_script};

// The commands the scripts need beyond the interpreter's own.
void create_commands(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "ports", ports_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "audio_state", audio_state_cmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "audio_set", audio_set_cmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "audio_step", audio_step_cmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "audio_gain", audio_gain_cmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "control_eval", control_eval_cmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "control_end", control_end_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "audio_announce_on", audio_announce_on_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "audio_start", audio_start_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "audio_notice", audio_notice_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "control_read_udp", control_read_udp_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "control_listen", control_listen_cmd, nullptr, nullptr);
    Tcl_CreateCommand(interp, "Tcl_SetSockBuffer", set_sock_buffer_cmd, nullptr, nullptr);
    log_register(interp);
}

// Each element is first given its value, so that it exists (array names,
// array size), then its traces. No procedure is active yet, so these reach
// the global arrays.
void create_traces(Tcl_Interp *interp)
{
    for (int element : traced_elements) {
        ClientData data = bindings_client_data(element);
        const char *array = protocol_side_name(element_array(element));
        const char *name = PROTOCOL_ELEMENT_TABLE[element].word;
        element_read_trace(data, interp, array, name, 0);
        // The monitor has nothing to apply: its reads show 0 whatever is written.
        if (element != MONITOR_GAIN)
            Tcl_TraceVar2(interp, array, name, TCL_TRACE_WRITES, element_write_trace, data);
        Tcl_TraceVar2(interp, array, name, TCL_TRACE_READS, element_read_trace, data);
    }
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

// Everything of start-up up to the scripts. The first publication takes in
// what the mixer holds, which the elements then show.
void bindings_attach(Tcl_Interp *interp)
{
    main_interp = interp;
    publish_timer(nullptr);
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
