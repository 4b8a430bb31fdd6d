// The control channel's reader: one datagram, one message, or a batch of
// them, one a line. It takes the datagram from the udp channel whole, past
// the I/O layer, and runs as the channel's readable handler, so no script
// stands between a datagram and its command. The channel has
// dropped, before this runs, what is no message for the daemon: a datagram
// from another host (the daemon's datagrams never leave the host, TTL 0, so
// its controller is on this host) and the daemon's own announcements looped
// back to it. A datagram longer than one read is dropped whole by the
// channel, whose read then fails saying so.
//
// Every message stands alone: one that fails is reported on standard error
// as one line, at a bounded rate (the control script's
// control_report_failure), and said once on the group as a notice
// ("refused"), and the next datagram is read as usual. What the daemon
// ignores but was plainly meant for it (an unknown word, an address word in
// the wrong case, a line of a batch without one) is reported at the same
// rate, on standard error only. The
// usual message, a new level for a gain, is applied here at once, and so is
// a bare "active", which only feeds the watchdog; every other one is the
// control script's control_eval's to execute.
#include "bindings_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "bindings.h"
#include "udp.h"

namespace {

// The address word of a message: the text before its first space, all of
// it when there is none.
std::string_view address_word(std::string_view message)
{
    return message.substr(0, message.find(' '));
}

// True for a message meant for the daemon: its address word holds
// "/au_ctrl/", as the pattern "*/au_ctrl/*" asks. A message meant for
// someone else is never parsed.
bool addressed(std::string_view message)
{
    return address_word(message).find("/au_ctrl/") != std::string_view::npos;
}

// True for an address word that holds "/au_ctrl/" in another letter case:
// a controller's slip, which the daemon, whose match is case-sensitive,
// reports rather than takes.
bool wrong_case_address(std::string_view message)
{
    const std::string_view word = address_word(message);
    const std::string_view wanted = "/au_ctrl/";
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t at = 0; at + wanted.size() <= word.size(); ++at)
        if (std::equal(wanted.begin(), wanted.end(), word.begin() + at,
                       [&](char want, char got) { return want == lower(got); }))
            return true;
    return false;
}

// The command text of a message meant for the daemon: what follows the
// first space, or nothing.
std::string_view command_text(std::string_view message)
{
    const std::size_t space = message.find(' ');
    return space == std::string_view::npos ? std::string_view() : message.substr(space + 1);
}

// The first word of a command text, white space around it aside.
std::string_view first_word(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if(begin, text.end(), blank);
    return text.substr(static_cast<std::size_t>(begin - text.begin()), static_cast<std::size_t>(end - begin));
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

// Reports a failed read or message on standard error, with the reason left
// in the interpreter's result.
void report_failure(Tcl_Interp *interp)
{
    call_script(interp, "control_report_failure", Tcl_GetObjResult(interp));
}

// Reports, at the same bounded rate, a message the daemon ignored: only on
// standard error, since what the protocol ignores may be meant for another
// program on the group.
void report_ignored(Tcl_Interp *interp, const std::string &why)
{
    call_script(interp, "control_report_ignored", Tcl_NewStringObj(why.c_str(), static_cast<int>(why.size())));
}

// A text as a report quotes it: a long one shortened, in quotes.
std::string quoted(std::string_view text)
{
    constexpr std::size_t SHOWN = 40;
    return "\"" + std::string(text.substr(0, SHOWN)) + (text.size() > SHOWN ? "...\"" : "\"");
}

// The element and the value a refused command text named: "set TAG VALUE"
// and "add TAG STEP" name them; any other text (one that is no list) is
// named "-", with the text itself as the value.
void refused_element(std::string_view text, std::string &element, std::string &value)
{
    const std::string command(text);
    int count = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(nullptr, command.c_str(), &count, &words) == TCL_OK && count >= 1 &&
        (std::strcmp(words[0], "set") == 0 || std::strcmp(words[0], "add") == 0)) {
        element = count > 1 ? words[1] : "";
        value = count > 2 ? words[2] : "";
    } else {
        element = "-";
        value = command;
    }
    if (words != nullptr)
        Tcl_Free(reinterpret_cast<char *>(words));
}

// A message was refused, the reason in the interpreter's result: one line
// on standard error (at a bounded rate) and one notice on the group, which
// the controller that sent it can match to what it sent.
void refuse(Tcl_Interp *interp, const std::string &element, const std::string &value)
{
    const std::string reason = Tcl_GetStringResult(interp);
    report_failure(interp);
    announce_refusal(element, value, reason);  // a notice that cannot go has its report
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
// control_eval. Only an error is a failure, as catch has it; a refused
// message is said on the group too.
void execute(Tcl_Interp *interp, std::string_view text)
{
    std::string_view value;
    const int element = plain_gain_command(text, value);
    if (text == "active") {
        if (Tcl_SetVar2(interp, "keb_active_flag", nullptr, "1", TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr)
            report_failure(interp);
    } else if (element >= 0) {
        const char *tag = element == RECORD_GAIN ? "record(gain)" : "play(gain)";
        // The value runs to the end of the message, whose string ends in a NUL.
        if (apply_element(interp, element, value.data()) == TCL_ERROR) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("can't set \"%s\": %s", tag, Tcl_GetStringResult(interp)));
            refuse(interp, tag, std::string(value));
        }
    } else if (protocol_daemon_word(first_word(text))) {
        // An announcement or a notice, the daemon's own or another daemon's.
    } else if (call_script(interp, "control_eval", Tcl_NewStringObj(text.data(), static_cast<int>(text.size())))
               == TCL_ERROR) {
        std::string tag, refused_value;
        refused_element(text, tag, refused_value);
        refuse(interp, tag, refused_value);
    }
}

// Executes a message addressed to the daemon. Any other is dropped unparsed
// and unreported (it may be another program's), except where it is plainly
// meant for the daemon: its address word in another letter case, or a line
// of a batch for the daemon that has no address word at all (its first
// word holds no "/", as every address does).
void execute_message(Tcl_Interp *interp, std::string_view message, bool in_batch)
{
    if (addressed(message)) {
        execute(interp, command_text(message));
    } else if (wrong_case_address(message)) {
        report_ignored(interp, "address word " + quoted(address_word(message)) +
                                   " in the wrong case: it must hold \"/au_ctrl/\"");
    } else if (in_batch && !message.empty() && address_word(message).find('/') == std::string_view::npos) {
        report_ignored(interp, "a line of a batch without the address word: " + quoted(message));
    }
}

// Executes one message, a line of a datagram, as the bytes that came. Text
// other than plain ASCII is decoded as the channel's reads would decode it,
// so a NUL or a byte of another encoding means what it always meant.
void execute_line(Tcl_Interp *interp, Tcl_Channel chan, std::string_view line, bool in_batch)
{
    const auto plain = [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; };
    if (std::all_of(line.begin(), line.end(), plain)) {
        execute_message(interp, line, in_batch);
        return;
    }
    Tcl_DString name, text;
    Tcl_DStringInit(&name);
    Tcl_GetChannelOption(nullptr, chan, "-encoding", &name);
    // The channel's "binary" is no encoding of the table; it keeps bytes as they are.
    const char *encodingName = std::strcmp(Tcl_DStringValue(&name), "binary") == 0 ? "iso8859-1"
                                                                                  : Tcl_DStringValue(&name);
    Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, encodingName);
    Tcl_ExternalToUtfDString(encoding, line.data(), static_cast<int>(line.size()), &text);
    execute_message(interp, std::string_view(Tcl_DStringValue(&text), static_cast<std::size_t>(Tcl_DStringLength(&text))),
                    in_batch);
    Tcl_FreeEncoding(encoding);
    Tcl_DStringFree(&text);
    Tcl_DStringFree(&name);
}

// True when some line of a datagram is addressed to the daemon: its other
// lines are then the daemon's too, and one without the address word is a
// slip worth reporting.
bool holds_addressed_line(std::string_view datagram)
{
    for (std::size_t begin = 0; begin <= datagram.size();) {
        const std::size_t end = std::min(datagram.find_first_of("\r\n", begin), datagram.size());
        if (addressed(datagram.substr(begin, end - begin)))
            return true;
        begin = end + 1;
    }
    return false;
}

// Executes each line of a datagram in turn: a datagram may carry a batch of
// messages, one a line, ended by LF, CR LF or CR. Each line end is
// overwritten with a NUL first, so that a line's text (a value the mixer
// layer reads) ends where the line does; one stands after the last line.
void execute_lines(Tcl_Interp *interp, Tcl_Channel chan, char *datagram, std::size_t length)
{
    char *const end = datagram + length;
    const auto line_end = [](char c) { return c == '\r' || c == '\n'; };
    const bool batch = std::find_if(datagram, end, line_end) != end &&
                       holds_addressed_line(std::string_view(datagram, length));
    for (char *line = datagram; line < end;) {
        char *const stop = std::find_if(line, end, line_end);
        char *next = stop;
        if (stop != end)
            next += *stop == '\r' && stop + 1 != end && stop[1] == '\n' ? 2 : 1;
        *stop = '\0';
        execute_line(interp, chan, std::string_view(line, static_cast<std::size_t>(stop - line)), batch);
        line = next;
    }
}

// Reports a failed read of the channel.
void report_read_failure(Tcl_Interp *interp, Tcl_Channel chan)
{
    leave_read_failure(interp, chan);
    report_failure(interp);
}

// Reads the next datagram of a udp channel, whole, and executes its lines.
void read_datagram(Tcl_Interp *interp, Tcl_Channel chan)
{
    Tcl_DString datagram;
    Tcl_DStringInit(&datagram);
    const int got = udp_read_datagram(chan, &datagram);
    if (got > 0)
        execute_lines(interp, chan, Tcl_DStringValue(&datagram), static_cast<std::size_t>(Tcl_DStringLength(&datagram)));
    else if (got < 0)
        report_read_failure(interp, chan);
    Tcl_DStringFree(&datagram);
}

// Reads the next line of any other channel (a pipe in the tests) and executes it.
void read_line(Tcl_Interp *interp, Tcl_Channel chan)
{
    Tcl_Obj *line = Tcl_NewObj();
    Tcl_IncrRefCount(line);
    if (Tcl_GetsObj(chan, line) >= 0) {
        int length = 0;
        const char *bytes = Tcl_GetStringFromObj(line, &length);
        execute_message(interp, std::string_view(bytes, static_cast<std::size_t>(length)), false);
    } else if (!Tcl_Eof(chan) && !Tcl_InputBlocked(chan)) {
        report_read_failure(interp, chan);
    }
    Tcl_DecrRefCount(line);
}

// Reads what is waiting on the control channel and executes it.
void read_messages(Tcl_Interp *interp, Tcl_Channel chan)
{
    if (udp_is_channel(chan))
        read_datagram(interp, chan);
    else
        read_line(interp, chan);
    Tcl_ResetResult(interp);
}

// The channel's readable handler.
void read_when_readable(ClientData chan, int) noexcept
{
    read_messages(main_interp, static_cast<Tcl_Channel>(chan));
}

}  // namespace

// control_read_udp CHANNEL: reads what waits on the control channel (a
// datagram, a line) and executes it; what fails is reported, never
// returned, so the reader goes on.
int control_read_udp_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    Tcl_Channel chan = channel_argument(interp, argc, argv, "usage: control_read_udp CHANNEL");
    if (chan == nullptr)
        return TCL_ERROR;
    read_messages(interp, chan);
    return TCL_OK;
}

// control_listen CHANNEL: the reader runs whenever the channel is readable,
// called from the channel's handler with no script in between; the handler
// goes with the channel.
int control_listen_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    Tcl_Channel chan = channel_argument(interp, argc, argv, "usage: control_listen CHANNEL");
    if (chan == nullptr)
        return TCL_ERROR;
    Tcl_CreateChannelHandler(chan, TCL_READABLE, read_when_readable, chan);
    return TCL_OK;
}
