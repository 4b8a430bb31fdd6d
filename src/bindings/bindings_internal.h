// The pieces of the script bindings that share one another's data: the
// arrays and their port names, the traces, the publisher and the commands.
// Only src/bindings and its tests include this header; the daemon sees
// bindings.h.
#pragma once

#include <cstdint>
#include <tcl.h>

// The three arrays, as the client data of their traces.
enum BindingsArray {
    ARRAY_RECORD = 0,
    ARRAY_PLAY = 1,
    ARRAY_MONITOR = 2,
};

// The array's name in the interpreter.
const char *bindings_array_name(int array);

// The port code a name stands for in that array, or 0 for a text that
// names no port there.
int bindings_port_code(int array, const char *name);

// The name of a port code in that array, or nullptr for a code that is no
// port of that side.
const char *bindings_port_name(int array, int code);

// The leading number of a gain text: an optional sign, then decimal digits,
// saturated at the long range; false for a text that does not begin so.
bool bindings_leading_number(const char *text, long &value);

// The port code the mixer layer has selected on that side (the recording
// source as the device has it now).
int bindings_selected_port(int array);

// Selects a port code on that side unless it is selected already; 0, or -1
// with errno when refused.
int bindings_select_port(int array, int code);

// Writes a number as "%d" into a global array element.
void bindings_set_number(Tcl_Interp *interp, const char *array, const char *element, int value);

// Small integers travel as Tcl client data.
inline ClientData bindings_client_data(int value)
{
    return reinterpret_cast<ClientData>(static_cast<intptr_t>(value));
}

// The integer a client data stands for.
inline int bindings_client_int(ClientData data)
{
    return static_cast<int>(reinterpret_cast<intptr_t>(data));
}

// Write traces of the gain and port elements; client data is the array. A
// write by a script or a command applies the value to the mixer, reads back
// what the mixer holds and announces that; the publisher's own writes of
// what it observed pass through them untouched.
char *gain_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                 int flags);
char *port_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                 int flags);

// The four elements the daemon announces, in the order "state" announces them.
enum AnnouncedElement {
    PLAY_PORT = 0,
    RECORD_PORT = 1,
    RECORD_GAIN = 2,
    PLAY_GAIN = 3,
    ANNOUNCED_ELEMENTS = 4,
};

// What was last announced of each element, raw as the mixer layer gave it
// (port codes, invalid ones included; levels, -1 for a failed read). Every
// announcement moves it, the daemon's own included, so the publisher
// announces exactly what differs from what the controller was told.
struct AnnouncedState {
    int value[ANNOUNCED_ELEMENTS];  // indexed by AnnouncedElement; all 0 before the first run
};

extern AnnouncedState announced_state;  // owned by the publisher
extern int published_once;              // 1 from the first publication on

// Reads one of the announced elements from the mixer.
int read_element(int element);

// Shows a value the mixer holds in its element and announces it through
// the script procedure control_announce; returns that procedure's
// completion code (its message in the interpreter's result).
int announce_element(int element, int value);

// True while the publisher shows what it observed in the arrays; the
// compiled traces then leave the mixer alone.
bool publisher_showing();

// Shows the last announced value in its element again, announcing nothing:
// what a refused write leaves behind.
void show_announced(int element);

// Compares the mixer with what was last announced and announces what
// differs; the elements in the mask ((1 << element) bits) are announced even
// when they did not change. The first publication only fills the arrays.
void publish_state(unsigned forced);

// A publication soon, but no sooner than a short interval after the last
// one, so that a burst of changes becomes one announcement per element.
void publish_soon();

// The publisher's timer: publishes (in full on the direct call with client
// data 0, changes only from the timer) and re-arms itself for 1000 ms.
void publish_timer(ClientData data);

// audio_state ?ELEMENT ...?: publishes what changed since the last
// announcement, and the named elements ("record(gain)", ...) in any case.
int audio_state_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]);

// audio_level ELEMENT: the level the mixer holds for "record(gain)" or
// "play(gain)", -1 when it cannot be read.
int audio_level_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]);

// ports: "{INPUTS} {OUTPUTS} " from the mixer layer's port lists; an error
// with the reason's text when the mixer can't list them or memory runs out.
int ports_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]);

// local_address ADDRESS: 1 when the IPv4 address is one of this host's, else 0.
int local_address_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]);
// Creates local_address, with this host's addresses read at once.
void local_address_register(Tcl_Interp *interp);

// Tcl_SetSockBuffer CHANNEL: 64 KiB send and receive buffers for the socket
// under the channel; an error for a name that is no channel, a channel that
// is no socket, and a buffer size the kernel refuses.
int set_sock_buffer_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]);

// The part of start-up that comes before the scripts: records the
// interpreter, publishes in full and arms the publisher's timer, registers
// the commands and creates the compiled write traces.
void bindings_attach(Tcl_Interp *interp);
