// The control channel's reader: one datagram, one message. The channel has
// dropped, before this runs, what is no message for the daemon: a datagram
// from another host (the daemon's datagrams never leave the host, TTL 0, so
// its controller is on this host) and the daemon's own announcements looped
// back to it. A datagram longer than one read is dropped whole by the
// channel, whose read then fails saying so.
//
// Every message stands alone: one that fails is reported on standard error
// as one line, at a bounded rate (the control script's
// control_report_failure), and the next datagram is read as usual. The
// usual message, a new level for a gain, is applied here at once, and so is
// a bare "active", which only feeds the watchdog; every other one is the
// control script's control_eval's to execute.
#include "bindings_internal.h"

#include <string_view>

namespace {

// The text after the address word, for a message meant for the daemon: its
// address word (up to the first space) holds "/au_ctrl/", as the pattern
// "*/au_ctrl/*" asks. The text of a datagram meant for someone else is
// never parsed.
bool command_text(std::string_view message, std::string_view &text)
{
    const std::size_t space = message.find(' ');
    if (space == std::string_view::npos || message.substr(0, space).find("/au_ctrl/") == std::string_view::npos)
        return false;
    text = message.substr(space + 1);
    return true;
}

// A word of ASCII letters and digits only: the value of the usual command,
// which holds no control character, no list syntax and is no "*".
bool plain_word(std::string_view word)
{
    if (word.empty())
        return false;
    for (const char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The gain element of "set record(gain) WORD" or "set play(gain) WORD",
// written with single spaces and a plain value, or -1 for any other text.
// Such a command means exactly "apply WORD to the gain": control_eval's
// "set" would do the same after parsing the text as a list.
int plain_gain_command(std::string_view text, std::string_view &value)
{
    for (const int element : {RECORD_GAIN, PLAY_GAIN}) {
        const std::string_view head = element == RECORD_GAIN ? "set record(gain) " : "set play(gain) ";
        if (text.substr(0, head.size()) == head && plain_word(text.substr(head.size()))) {
            value = text.substr(head.size());
            return element;
        }
    }
    return -1;
}

// Calls a script procedure with one argument at global level.
int call_script(Tcl_Interp *interp, const char *procedure, Tcl_Obj *argument)
{
    Tcl_Obj *words[] = {Tcl_NewStringObj(procedure, -1), argument};
    for (Tcl_Obj *word : words)
        Tcl_IncrRefCount(word);
    const int code = Tcl_EvalObjv(interp, 2, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *word : words)
        Tcl_DecrRefCount(word);
    return code;
}

// Reports a failed message, with the reason left in the interpreter's result.
void report_failure(Tcl_Interp *interp)
{
    call_script(interp, "control_report_failure", Tcl_GetObjResult(interp));
}

// Why a read of the channel failed: the channel's own message (a datagram
// too long, given as return options ending in the message), else the
// system's reason, as gets would say it.
void leave_read_failure(Tcl_Interp *interp, Tcl_Channel chan)
{
    Tcl_Obj *options = nullptr;
    Tcl_GetChannelError(chan, &options);
    Tcl_Obj *message = nullptr;
    int count = 0;
    if (options != nullptr && Tcl_ListObjLength(nullptr, options, &count) == TCL_OK && count > 0)
        Tcl_ListObjIndex(nullptr, options, count - 1, &message);
    if (message != nullptr)
        Tcl_SetObjResult(interp, message);
    else
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("error reading \"%s\": %s", Tcl_GetChannelName(chan),
                                               Tcl_ErrnoMsg(Tcl_GetErrno())));
    if (options != nullptr)
        Tcl_DecrRefCount(options);
}

// Executes one message's command text: the usual gain change and a bare
// "active" here (control_eval would do the same after parsing the text as a
// list: apply the value, or raise the watchdog's flag), any other text by
// control_eval. Only an error is a failure, as catch has it.
void execute(Tcl_Interp *interp, std::string_view text)
{
    std::string_view value;
    const int element = plain_gain_command(text, value);
    int code;
    if (text == "active") {
        const char *raised = Tcl_SetVar2(interp, "keb_active_flag", nullptr, "1",
                                         TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
        code = raised != nullptr ? TCL_OK : TCL_ERROR;
    } else if (element >= 0) {
        // The value runs to the end of the message, whose string ends in a NUL.
        code = apply_element(interp, element, value.data());
        if (code == TCL_ERROR)
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't set \"%s(gain)\": %s",
                                                   element == RECORD_GAIN ? "record" : "play",
                                                   Tcl_GetStringResult(interp)));
    } else {
        code = call_script(interp, "control_eval", Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
    }
    if (code == TCL_ERROR)
        report_failure(interp);
}

}  // namespace

// control_read_udp CHANNEL: reads one message from the control channel and
// executes it; what fails is reported, never returned, so the channel's
// readable handler goes on.
int control_read_udp_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    if (argc != 2) {
        Tcl_AppendResult(interp, "usage: control_read_udp CHANNEL", nullptr);
        return TCL_ERROR;
    }
    Tcl_Channel chan = Tcl_GetChannel(interp, argv[1], nullptr);
    if (chan == nullptr)
        return TCL_ERROR;
    Tcl_Obj *line = Tcl_NewObj();
    Tcl_IncrRefCount(line);
    int length = 0;
    if (Tcl_GetsObj(chan, line) >= 0) {
        const char *bytes = Tcl_GetStringFromObj(line, &length);
        std::string_view text;
        if (command_text(std::string_view(bytes, static_cast<std::size_t>(length)), text))
            execute(interp, text);
    } else if (!Tcl_Eof(chan) && !Tcl_InputBlocked(chan)) {
        leave_read_failure(interp, chan);
        report_failure(interp);
    }
    Tcl_DecrRefCount(line);
    Tcl_ResetResult(interp);
    return TCL_OK;
}
