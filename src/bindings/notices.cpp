// Notices: what the daemon says on the control group besides the four
// elements' announcements. Its start, its orderly end and every refused
// message are said as "*/au_ctrl/* WORD ...", with a second word that is no
// element name, so that a controller that knows only the four elements
// passes them by as it passes any other datagram by. The words after the
// second one form a Tcl list (the protocol's own syntax for commands), each
// shown as the diagnostics funnel shows text: no notice holds a line end or
// another control character, which a reader would take for a second message.
#include "bindings.h"
#include "bindings_internal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "log.h"
#include "visible.h"
#include "udp.h"

namespace {


// The signals whose end is said: those that end the daemon in order. An
// abort or a bus error is a crash, said by its exit status alone.
constexpr int FAREWELL_SIGNALS[] = {SIGINT, SIGTERM, SIGQUIT};
constexpr const char *FAREWELL_NAMES[] = {"SIGINT", "SIGTERM", "SIGQUIT"};
constexpr int FAREWELL_COUNT = sizeof FAREWELL_SIGNALS / sizeof FAREWELL_SIGNALS[0];

// What the signal handler sends, made ready while the daemon runs: the
// handler may only make system calls that are safe in a signal handler.
struct Farewell {
    int fd = -1;                       // the control channel's socket; -1: nothing to send on
    sockaddr_in to{};                  // where the channel sends: the group and port
    char text[FAREWELL_COUNT][96]{};   // "*/au_ctrl/* ended PID signal NAME", per signal
    int length[FAREWELL_COUNT]{};      // the bytes of each text
};

Farewell farewell;

// The text as a notice shows it: controls as \xNN. The interpreter holds a
// NUL as c0 80, which is the byte 00 that came.
std::string visible(const std::string &text)
{
    std::string external = text;
    for (std::size_t at = 0; (at = external.find("\xc0\x80", at)) != std::string::npos; ++at)
        external.replace(at, 2, 1, '\0');
    return visible_text(external);
}

// "*/au_ctrl/* WORD ARG ...", the arguments made visible and quoted as a Tcl
// list's elements.
std::string notice_text(const char *word, const std::vector<std::string> &args)
{
    std::vector<std::string> shown;
    shown.reserve(args.size() + 1);
    shown.emplace_back(word);
    for (const std::string &arg : args)
        shown.push_back(visible(arg));
    std::vector<const char *> words;
    for (const std::string &text : shown)
        words.push_back(text.c_str());
    char *merged = Tcl_Merge(static_cast<int>(words.size()), words.data());
    std::string text = std::string("*/au_ctrl/* ") + merged;
    Tcl_Free(merged);
    return text;
}

// Sends a notice; TCL_ERROR, the reason in the interpreter's result, when
// it cannot be sent or there is no memory to make it.
int send_notice(const char *word, const std::vector<std::string> &args) noexcept
{
    try {
        const std::string text = notice_text(word, args);
        return send_message(text.data(), static_cast<int>(text.size()));
    } catch (...) {
        Tcl_SetObjResult(main_interp, Tcl_NewStringObj(std::strerror(ENOMEM), -1));
        return TCL_ERROR;
    }
}

// The wall clock's time now, in UTC to the millisecond
// ("2026-01-05T10:11:12.345Z"): the interpreter's clock is the monotonic one.
std::string wall_clock_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", now.tv_nsec / 1000000);
    return text;
}

// Where a udp channel sends, from its options; false for a channel that
// is no udp channel or whose options cannot be read.
bool channel_destination(Tcl_Channel chan, sockaddr_in &to)
{
    if (!udp_is_channel(chan))
        return false;
    Tcl_DString address, port;
    Tcl_DStringInit(&address);
    Tcl_DStringInit(&port);
    bool known = Tcl_GetChannelOption(nullptr, chan, "-toaddr", &address) == TCL_OK &&
                 Tcl_GetChannelOption(nullptr, chan, "-toport", &port) == TCL_OK;
    to = sockaddr_in{};
    to.sin_family = AF_INET;
    known = known && inet_pton(AF_INET, Tcl_DStringValue(&address), &to.sin_addr) == 1;
    to.sin_port = htons(static_cast<uint16_t>(std::atoi(Tcl_DStringValue(&port))));
    Tcl_DStringFree(&address);
    Tcl_DStringFree(&port);
    return known;
}

}  // namespace

int announce_refusal(const std::string &element, const std::string &value, const std::string &reason) noexcept
{
    try {
        return send_notice(NOTICE_REFUSED.data(), {visible_shortened(element), visible_shortened(value), reason});
    } catch (...) {
        return TCL_ERROR;
    }
}

// audio_notice started | audio_notice ended REASON ...: says the daemon's
// start (with its pid and the wall clock's time, which together tell one
// run from the next) or its end, with the reason, on the control group.
int audio_notice_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    const bool started = argc == 2 && argv[1] == NOTICE_STARTED;
    const bool ended = argc >= 3 && argv[1] == NOTICE_ENDED;
    if (!started && !ended) {
        Tcl_AppendResult(interp, "usage: audio_notice started | audio_notice ended REASON ...", nullptr);
        return TCL_ERROR;
    }
    try {
        std::vector<std::string> args{std::to_string(getpid())};
        if (started)
            args.push_back(wall_clock_now());
        for (int i = 2; i < argc; ++i)
            args.emplace_back(argv[i]);
        return send_notice(argv[1], args);
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(std::strerror(ENOMEM), -1));
        return TCL_ERROR;
    }
}

void notices_prepare_farewell(Tcl_Channel chan)
{
    farewell.fd = -1;
    sockaddr_in to{};
    ClientData handle = nullptr;
    if (!channel_destination(chan, to) || Tcl_GetChannelHandle(chan, TCL_WRITABLE, &handle) != TCL_OK)
        return;
    for (int i = 0; i < FAREWELL_COUNT; ++i) {
        const int length = std::snprintf(farewell.text[i], sizeof farewell.text[i], "*/au_ctrl/* %.*s %ld signal %s",
                                          static_cast<int>(NOTICE_ENDED.size()), NOTICE_ENDED.data(),
                                          static_cast<long>(getpid()), FAREWELL_NAMES[i]);
        farewell.length[i] = length;
    }
    farewell.to = to;
    farewell.fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

void notices_forget_farewell()
{
    farewell.fd = -1;
}

// Only calls that are safe in a signal handler: a datagram that cannot go
// at once is not waited for.
void bindings_signal_farewell(int sig) noexcept
{
    const int error = errno;
    for (int i = 0; i < FAREWELL_COUNT; ++i)
        if (FAREWELL_SIGNALS[i] == sig && farewell.fd >= 0)
            sendto(farewell.fd, farewell.text[i], static_cast<std::size_t>(farewell.length[i]), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr *>(&farewell.to), sizeof farewell.to);
    errno = error;
}
