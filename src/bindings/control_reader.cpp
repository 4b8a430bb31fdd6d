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
// Every message stands alone and is executed by control_execute
// (control.cpp): one that fails is reported on standard error as one line,
// at a bounded rate, and said once on the group as a notice ("refused"),
// and the next one is read as usual. What the daemon ignores but was
// plainly meant for it (an address word in the wrong case, a line of a
// batch without one) is reported here at the same rate, on standard error
// only.
#include "bindings_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "bindings.h"
#include "udp.h"
#include "visible.h"

namespace {

// Reports, at the bounded rate, a message the daemon ignored: only on
// standard error, since what the protocol ignores may be meant for another
// program on the group.
void report_ignored(const std::string &why)
{
    control_report(REPORT_IGNORED, why.c_str());
}

// A text as a report quotes it: a long one shortened, in quotes.
std::string quoted(std::string_view text)
{
    return "\"" + visible_shortened(text) + "\"";
}

// The first word of a command text, white space around it aside.
std::string_view first_word(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto begin = std::find_if_not(text.begin(), text.end(), blank);
    const auto end = std::find_if(begin, text.end(), blank);
    return text.substr(static_cast<std::size_t>(begin - text.begin()), static_cast<std::size_t>(end - begin));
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

// Executes one message's command text, unless it is what the daemon sends
// (an announcement or a notice, its own or another daemon's), which is
// passed by without a word.
void execute(Tcl_Interp *interp, std::string_view text)
{
    if (!protocol_daemon_word(first_word(text)))
        control_execute(interp, text);
}

// Executes a message addressed to the daemon. Any other is dropped unparsed
// and unreported (it may be another program's), except where it is plainly
// meant for the daemon: its address word in another letter case, or a line
// of a batch for the daemon that has no address word at all (its first
// word holds no "/", as every address does).
void execute_message(Tcl_Interp *interp, std::string_view message, bool in_batch)
{
    if (protocol_addressed(message)) {
        execute(interp, protocol_command_text(message));
    } else if (protocol_wrong_case_address(message)) {
        report_ignored("address word " + quoted(protocol_address_word(message)) +
                       " in the wrong case: it must hold \"/au_ctrl/\"");
    } else if (in_batch && !message.empty() && protocol_address_word(message).find('/') == std::string_view::npos) {
        report_ignored("a line of a batch without the address word: " + quoted(message));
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
    const char *encoding_name = std::strcmp(Tcl_DStringValue(&name), "binary") == 0 ? "iso8859-1"
                                                                                  : Tcl_DStringValue(&name);
    Tcl_Encoding encoding = Tcl_GetEncoding(nullptr, encoding_name);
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
        if (protocol_addressed(datagram.substr(begin, end - begin)))
            return true;
        begin = end + 1;
    }
    return false;
}

// The first line end (CR or LF) at or after a position, or the end: two
// searches of the whole rest by the C library beat a test per character.
char *next_line_end(char *from, char *end)
{
    const std::size_t length = static_cast<std::size_t>(end - from);
    auto *lf = static_cast<char *>(std::memchr(from, '\n', length));
    auto *cr = static_cast<char *>(std::memchr(from, '\r', lf != nullptr ? static_cast<std::size_t>(lf - from) : length));
    return cr != nullptr ? cr : lf != nullptr ? lf : end;
}

// Executes each line of a datagram in turn: a datagram may carry a batch of
// messages, one a line, ended by LF, CR LF or CR. Each line end is
// overwritten with a NUL first, so that a line's text (a value the mixer
// layer reads) ends where the line does; one stands after the last line.
void execute_lines(Tcl_Interp *interp, Tcl_Channel chan, char *datagram, std::size_t length)
{
    char *const end = datagram + length;
    char *stop = next_line_end(datagram, end);
    const bool batch = stop != end && holds_addressed_line(std::string_view(datagram, length));
    for (char *line = datagram; line < end; stop = next_line_end(line, end)) {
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
    control_report(REPORT_FAILED, Tcl_GetStringResult(interp));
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
