// The pieces of the script bindings that share one another's data: the
// arrays and their port names, the traces, the publisher and the commands.
// Only src/bindings and its tests include this header; the daemon sees
// bindings.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include <tcl.h>

#include "protocol.h"

// The port code the mixer layer has selected on that side (the recording
// source as the device has it now).
int bindings_selected_port(int array);

// Selects a port code on that side unless it is selected already; 0, or -1
// with errno when refused.
int bindings_select_port(int array, int code);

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

// The array an element belongs to.
inline int element_array(int element)
{
    return PROTOCOL_ELEMENT_TABLE[element].side;
}

// Reads one of the announced elements from the mixer.
int read_element(int element);

// The publisher's state. What was last announced is kept raw, as the mixer
// layer gave it (port codes, invalid ones included; levels, -1 for a failed
// read); every announcement moves it, the daemon's own included, so the
// publisher announces exactly what differs from what the controller was
// told, and the arrays show it.
// A port's remembered gain when none is kept, or after "set TAG *".
constexpr int REMEMBERED_NONE = -1;
constexpr int REMEMBERED_FORGOTTEN = -2;

struct Publisher {
    int announced[ANNOUNCED_ELEMENTS] = {0, 0, 0, 0};  // indexed by ProtocolElement
    // The gain each port gets again when it is selected, indexed by the
    // row of PROTOCOL_PORT_TABLE: a level, or REMEMBERED_NONE/FORGOTTEN.
    int remembered[PROTOCOL_PORTS] = {REMEMBERED_NONE, REMEMBERED_NONE, REMEMBERED_NONE, REMEMBERED_NONE};
    bool published_once = false;  // the first publication only takes the mixer in
    std::vector<int> watched_fds;  // the mixer's descriptors in the event loop
    Tcl_TimerToken timer = nullptr;   // the next one-second run
    Tcl_TimerToken queued = nullptr;  // the run publish_soon queued, if any
    std::chrono::steady_clock::time_point last;  // when publish_state last ran
    // How a publication reads an element from the mixer: read_element; a
    // test puts a reader of its own in between to change the mixer between
    // two reads, as another program can.
    int (*read)(int element) = read_element;
    Tcl_Channel channel = nullptr;  // announcements go out here (audio_announce_on)
};

extern Publisher publisher;

// Forgets everything published, stops its timers and watching the mixer,
// and announces nowhere: what a test leaves behind for the next one.
void publisher_reset();

// An element's value as the scripts read it: a port's name ("invalid" for a
// code that is no port of that side) or a level as "%d".
void element_text(int element, int value, char (&text)[16]);

// Sends one message on the channel audio_announce_on named, as one write
// (one datagram); TCL_ERROR, the reason in the interpreter's result, when
// there is none or the write fails.
int send_message(const char *message, int length);

// Says on the control group that a message was refused: "*/au_ctrl/*
// refused ELEMENT VALUE REASON" (a Tcl list after the address word; the
// element and the value shortened, controls shown as \xNN, so that no
// refusal outgrows a datagram the daemons on the group read). TCL_ERROR
// when it cannot go.
int announce_refusal(const std::string &element, const std::string &value, const std::string &reason) noexcept;

// audio_notice started | audio_notice ended REASON ...: "*/au_ctrl/* started
// PID TIME" (the wall clock, UTC) or "*/au_ctrl/* ended PID REASON ...".
int audio_notice_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// Makes ready what bindings_signal_farewell sends on the channel
// announcements go out on, or nothing for a channel that is no udp channel.
void notices_prepare_farewell(Tcl_Channel chan);

// The channel is gone: a signal's end is said nowhere.
void notices_forget_farewell();

// Announces a value the mixer holds: the one place that does. Moves what
// was last announced, remembers a gain for its port, and sends the message on the channel audio_announce_on named;
// TCL_ERROR, the reason in the interpreter's result, when it cannot be sent.
int announce(int element, int value);

// Remembers a gain for a port (its row of PROTOCOL_PORT_TABLE): a level, or
// REMEMBERED_FORGOTTEN; a state file keeps it too.
void remember_port_gain(int port, int value);

// audio_gain KEY ?LEVEL|*?: the gain remembered for a port, by its key
// ("line_in"): a level, "*" when forgotten, "" when none; with a value, it
// is remembered first. Without arguments: each port's key and its side's
// array, in the daemon's order.
int audio_gain_cmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

// Applies a text to an element: the request to the mixer, the read-back and
// its announcement. TCL_OK with what the mixer holds in the result, or
// TCL_ERROR with the reason (the text is no value for the element, the
// mixer refused, the announcement failed).
int apply_element(Tcl_Interp *interp, int element, const char *text);

// audio_set TAG VALUE: apply_element for the element the tag names; a
// failure reads "can't set "TAG": REASON", as a refused write would.
int audio_set_cmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

// Moves each channel of a gain element by the step text's number (the gain
// text rule: its fraction dropped), from what the mixer holds now, through
// the same read-back and announcement as a set; a step that is no number is
// refused with nothing changed, a refusal of the mixer reads "can't add to
// "TAG": REASON".
int step_gain(Tcl_Interp *interp, int element, std::string_view step);

// audio_step TAG STEP: moves each channel of the gain "record(gain)" or
// "play(gain)" by the number STEP (its fraction dropped), from what the
// mixer holds now, through the same read-back and announcement; a failure
// reads "can't add to "TAG": REASON", a step that is no number is refused.
int audio_step_cmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

// The elements' traces, client data the element: a script's write applies
// the written text, a read shows what was last announced.
char *element_write_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                          int flags) noexcept;
char *element_read_trace(ClientData data, Tcl_Interp *interp, const char *name1, const char *name2,
                         int flags) noexcept;

// Compares the mixer with what was last announced and announces what
// differs; the elements in the mask ((1 << element) bits) are announced even
// when they did not change. The first publication only takes the mixer in.
void publish_state(unsigned forced);

// A publication soon, but no sooner than a short interval after the last
// one, so that a burst of changes becomes one announcement per element.
void publish_soon();

// The publisher's timer: publishes and re-arms itself for 1000 ms.
void publish_timer(ClientData data) noexcept;

// audio_state ?ELEMENT ...?: publishes what changed since the last
// announcement, and the named elements ("record(gain)", ...) in any case.
int audio_state_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// Executes one command text (what follows a message's address word): the
// one place that carries out "exit", "active", "state", "set" and "add"
// (control.cpp). A failure is reported on standard error and said on the
// group as a refusal; TCL_ERROR then, with the reason in the result.
int control_execute(Tcl_Interp *interp, std::string_view text) noexcept;

// Ends the daemon in order, its pid file already removed: the end is said
// on the control group ("ended PID REASON"), whatever becomes of that, then
// the process exits with status 0 (the interpreter's exit).
int control_end(Tcl_Interp *interp, const char *reason);

// control_eval TEXT: control_execute for a script; control_end REASON.
int control_eval_cmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;
int control_end_cmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept;

// Forgets a queued answer to "state" and the reports' state (for tests).
void control_reset();

// The two kinds of report of a control message.
enum ReportKind {
    REPORT_FAILED = 0,
    REPORT_IGNORED = 1,
};

// Says "nuv_audioctl: control message failed|ignored: TEXT" at the reports'
// bounded rate (reports.cpp).
void control_report(ReportKind kind, const char *text);

// The reports' clock in milliseconds (steady); a test puts its own.
extern long long (*control_reports_clock)();

// Forgets the reports' rate and counts, and puts the steady clock back.
void control_reports_reset();

// Says the held-back counts now, as the timer a second after would.
void control_reports_say_held();

// control_read_udp CHANNEL: reads what is waiting on the control channel (a
// udp channel's datagram, whole; another channel's line) and executes it; a
// failure is reported on standard error, never returned.
int control_read_udp_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// control_listen CHANNEL: control_read_udp runs on each readable event of
// the channel, from its handler, without a script.
int control_listen_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// The channel named by the one argument of a command, or nullptr with the
// usage text or the lookup's error in the interpreter's result.
Tcl_Channel channel_argument(Tcl_Interp *interp, int argc, const char *argv[], const char *usage);

// audio_announce_on CHANNEL: the channel announcements go out on.
int audio_announce_on_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// ports: "{INPUTS} {OUTPUTS} " from the mixer layer's port lists; an error
// with the reason's text when the mixer can't list them or memory runs out.
int ports_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// Tcl_SetSockBuffer CHANNEL: 64 KiB send and receive buffers for the socket
// under the channel; an error for a name that is no channel, a channel that
// is no socket, and a buffer size the kernel refuses.
int set_sock_buffer_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// audio_start KEEP_LEVELS ?STATE_FILE?: the start's writes to the mixer,
// once the control channel is open (kept_levels.cpp): the ports and gains the
// state file kept, else the fixed start-up settings (none with KEEP_LEVELS),
// taken in without being announced; the file's remembered gains
// remembered; and from then on the file kept in step.
int audio_start_cmd(ClientData data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// An announcement, for the state file when one is kept.
void kept_levels_announced(int element, int value);

// A port's remembered gain changed, for the state file when one is kept.
void kept_levels_remembered(int port, int value);

// The part of start-up that comes before the scripts: records the
// interpreter, publishes in full and arms the publisher's timer, registers
// the commands and creates the elements' traces.
void bindings_attach(Tcl_Interp *interp);
