// The state publisher: the one place that announces. It keeps what was last
// announced of each element (what the arrays show, through their read
// traces), announces what the mixer holds once a command has applied a
// value (announce, from apply.cpp), and compares the mixer with what was
// announced at start-up, every second, on the mixer's change events and on
// the audio_state command, announcing what differs. It only reads the mixer.
#include "bindings.h"
#include "bindings_internal.h"

#include <algorithm>
#include <cstring>

#include "mixer.h"

namespace {

constexpr int PUBLISH_PERIOD_MS = 1000;
// A burst of changes (another program dragging a slider) becomes one
// announcement per element per interval, well within the 100 ms in which
// a change on a card with change events is announced.
constexpr std::chrono::milliseconds BURST_INTERVAL{20};


// A name object made once and kept: the interpreter then finds what it
// names without building a string on every announcement.
Tcl_Obj *kept_name(const char *text)
{
    Tcl_Obj *obj = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(obj);
    return obj;
}

// Writes monitor(gain) and the unsupported elements, as every publication
// does; their names are objects made once, so a quiet second costs half
// the instructions that writes by name would. Outcomes are not looked at.
void write_fixed_elements()
{
    static Tcl_Obj *const monitor = kept_name("monitor");
    static Tcl_Obj *const gain = kept_name("gain");
    static Tcl_Obj *const zero = kept_name("0");
    static Tcl_Obj *const invalid = kept_name("invalid");
    static Tcl_Obj *const record = kept_name("record");
    static Tcl_Obj *const play = kept_name("play");
    static Tcl_Obj *const unsupported[] = {kept_name("samples"), kept_name("active"),
                                           kept_name("errors"), kept_name("encoding"),
                                           kept_name("channels"), kept_name("sample_rate")};
    Tcl_ObjSetVar2(main_interp, monitor, gain, zero, TCL_GLOBAL_ONLY);
    for (Tcl_Obj *element : unsupported)
        for (Tcl_Obj *array : {record, play})
            Tcl_ObjSetVar2(main_interp, array, element, invalid, TCL_GLOBAL_ONLY);
}

// The channel is closing: nothing is sent on it any more.
void forget_announce_channel(ClientData) noexcept
{
    publisher.channel = nullptr;
    notices_forget_farewell();
}

// True when a message has no byte above 127: the channel's encoding would
// leave it as it is, and so would its line ends, since no message has one.
bool plain_ascii(const char *message, int length)
{
    return std::all_of(message, message + length, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}


// Remembers an announced gain for the side's announced port: the gain that
// port gets again when it is selected. Not a level that could not be read
// (-1, which would mute the port later), nor under a port the mixer does not
// have ("invalid").
void remember_gain(int side, int level)
{
    const int port = publisher.announced[protocol_port_element(side)];
    if (level < 0 || protocol_port_name(side, port) == nullptr)
        return;
    remember_port_gain(protocol_port_index(port), level);
}

// Stops watching the mixer's descriptors: a lost card's stay ready for ever.
void unwatch_mixer()
{
    for (int fd : publisher.watched_fds)
        Tcl_DeleteFileHandler(fd);
    publisher.watched_fds.clear();
}

// Opens a lost mixer again, once its old descriptors are out of the event
// loop; they are closed with it.
void reopen_lost_mixer()
{
    if (!mixer_lost())
        return;
    unwatch_mixer();
    mixer_reopen();
}

// The mixer reported a change, by another program or the daemon: its events
// are taken in at once (so its descriptor stops being ready) and what
// changed is published, at once when the last publication is older than
// the burst interval, else when it has passed. A card that stopped
// answering is opened again first, so that what is published is what it
// holds, or its failure.
void publish_mixer_event(ClientData, int) noexcept
{
    mixer_handle_events();
    reopen_lost_mixer();
    if (publisher.queued == nullptr && std::chrono::steady_clock::now() >= publisher.last + BURST_INTERVAL)
        publish_state(0);
    else
        publish_soon();
}

// Puts the mixer's descriptors into the event loop once the mixer is
// open, and again after it was opened again; a mixer without any (OSS)
// is only read by the timer. Without memory for the list, the timer's next
// run tries again.
void watch_mixer()
{
    if (!publisher.watched_fds.empty())
        return;
    publisher.watched_fds = mixer_event_fds();
    for (int fd : publisher.watched_fds)
        Tcl_CreateFileHandler(fd, TCL_READABLE, publish_mixer_event, nullptr);
}

// Announces what differs from the last announcement, and the forced
// elements. A source another program chose is announced with the level
// that input has, so that the level is remembered for it.
void announce_changes(const int (&now)[ANNOUNCED_ELEMENTS], unsigned forced)
{
    if (now[RECORD_PORT] != publisher.announced[RECORD_PORT])
        forced |= 1u << RECORD_GAIN;
    for (int element = 0; element < ANNOUNCED_ELEMENTS; ++element)
        if ((forced & (1u << element)) || now[element] != publisher.announced[element])
            announce(element, now[element]);  // a failed send is the next one's to report
}

// Runs a publication that publish_soon queued.
void run_queued_publication(ClientData) noexcept
{
    publisher.queued = nullptr;
    publish_state(0);
}

// audio_gain without arguments: each port's key and its side's array
// ("microphone_in record line_in record ..."), in the daemon's order, for a
// script that gives every port a gain.
int list_gain_keys(Tcl_Interp *interp)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const ProtocolPortInfo &port : PROTOCOL_PORT_TABLE) {
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(port.gain_key, -1));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(protocol_side_name(port.side), -1));
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
}

// audio_gain's usage, its keys from the protocol's table.
int gain_usage(Tcl_Interp *interp)
{
    Tcl_Obj *usage = Tcl_NewStringObj("usage: audio_gain ?", -1);
    for (int port = 0; port < PROTOCOL_PORTS; ++port)
        Tcl_AppendStringsToObj(usage, port > 0 ? "|" : "", PROTOCOL_PORT_TABLE[port].gain_key, nullptr);
    Tcl_AppendStringsToObj(usage, " ?LEVEL|*??", nullptr);
    Tcl_SetObjResult(interp, usage);
    return TCL_ERROR;
}

// Remembers a gain a script gives a port: a level (the gain text rule,
// kept within 0..100) or "*"; anything else is refused.
int remember_gain_text(Tcl_Interp *interp, int port, Tcl_Obj *value)
{
    int length = 0;
    const char *text = Tcl_GetStringFromObj(value, &length);
    long level;
    if (std::strcmp(text, "*") == 0)
        remember_port_gain(port, REMEMBERED_FORGOTTEN);
    else if (protocol_gain_number(std::string_view(text, static_cast<std::size_t>(length)), level))
        remember_port_gain(port, protocol_level(level));
    else {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("audio_gain: \"%s\" is no level", text));
        return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace

Publisher publisher;

// Fails as puts would, naming the channel. Plain ASCII goes straight to the
// driver, at once, unless something written before still waits in the
// channel's buffer (the control channel has none) and must go first.
int send_message(const char *message, int length)
{
    if (publisher.channel == nullptr) {
        Tcl_SetObjResult(main_interp, Tcl_NewStringObj("no control channel to announce on", -1));
        return TCL_ERROR;
    }
    const bool raw = plain_ascii(message, length) && Tcl_OutputBuffered(publisher.channel) == 0;
    const int written = raw ? Tcl_WriteRaw(publisher.channel, message, length)
                            : Tcl_WriteChars(publisher.channel, message, length);
    if (written >= 0)
        return TCL_OK;
    Tcl_SetObjResult(main_interp, Tcl_ObjPrintf("error writing \"%s\": %s",
                                                Tcl_GetChannelName(publisher.channel),
                                                Tcl_ErrnoMsg(Tcl_GetErrno())));
    return TCL_ERROR;
}

void publisher_reset()
{
    unwatch_mixer();
    Tcl_DeleteTimerHandler(publisher.timer);
    Tcl_DeleteTimerHandler(publisher.queued);
    if (publisher.channel != nullptr)
        Tcl_DeleteCloseHandler(publisher.channel, forget_announce_channel, nullptr);
    notices_forget_farewell();
    publisher = Publisher();
}

// Reads one element from the mixer.
int read_element(int element)
{
    switch (element) {
    case PLAY_PORT:
        return mixer_get_oport();
    case RECORD_PORT:
        return mixer_get_port();
    case RECORD_GAIN:
        return mixer_get_gain();
    default:
        return mixer_get_volume();
    }
}

// Writes a level as "%d" and returns the end: snprintf would cost more than
// the rest of an announcement.
char *put_level(char *out, int value)
{
    char digits[12];
    int count = 0;
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *out++ = '-';
    while (count > 0)
        *out++ = digits[--count];
    *out = '\0';
    return out;
}

// Copies a text and returns the end.
char *put_text(char *out, const char *text)
{
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length + 1);
    return out + length;
}

// The element's text as the scripts read it: a port's name ("invalid" for
// a code that is no port of that side) or a level as "%d".
void element_text(int element, int value, char (&text)[16])
{
    if (element == PLAY_PORT || element == RECORD_PORT) {
        const char *name = protocol_port_name(element_array(element), value);
        put_text(text, name != nullptr ? name : "invalid");
    } else {
        put_level(text, value);
    }
}

// The one announcement: what was announced moves first, so the arrays show
// it, the publisher compares with it and a state file keeps it whenever the
// daemon ends; then the message goes out; then a gain is remembered for its
// port.
int announce(int element, int value)
{
    static constexpr const char *tags[] = {"play(port) ", "record(port) ", "record(gain) ",
                                           "play(gain) "};
    publisher.announced[element] = value;
    kept_levels_announced(element, value);
    char message[64];
    char *end = put_text(put_text(message, "*/au_ctrl/* "), tags[element]);
    char text[16];
    element_text(element, value, text);
    end = put_text(end, text);
    const int sent = send_message(message, static_cast<int>(end - message));
    // After the send: the controller waits for the announcement, not for this.
    if (element == RECORD_GAIN || element == PLAY_GAIN)
        remember_gain(element_array(element), value);
    return sent;
}

void remember_port_gain(int port, int value)
{
    if (publisher.remembered[port] == value)
        return;
    publisher.remembered[port] = value;
    kept_levels_remembered(port, value);
}

int audio_gain_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    if (objc == 1)
        return list_gain_keys(interp);
    const int port = objc <= 3 ? protocol_gain_key_index(Tcl_GetString(objv[1])) : -1;
    if (port < 0)
        return gain_usage(interp);
    if (objc == 3 && remember_gain_text(interp, port, objv[2]) != TCL_OK)
        return TCL_ERROR;
    const int value = publisher.remembered[port];
    Tcl_SetObjResult(interp, value == REMEMBERED_NONE        ? Tcl_NewObj()
                             : value == REMEMBERED_FORGOTTEN ? Tcl_NewStringObj("*", 1)
                                                             : Tcl_NewIntObj(value));
    return TCL_OK;
}

// One publication. All four elements are read before anything is
// announced, the ports first. The first one only takes in what the mixer
// holds: there is no control channel yet to announce to. A change the reads
// took in from the mixer's events (a card) while this ran is published
// again soon, since its event is used up.
void publish_state(unsigned forced)
{
    const unsigned taken = mixer_changes_taken();
    int now[ANNOUNCED_ELEMENTS];
    for (int element : {RECORD_PORT, PLAY_PORT, RECORD_GAIN, PLAY_GAIN})
        now[element] = publisher.read(element);
    if (publisher.published_once)
        announce_changes(now, forced);
    else
        std::copy(std::begin(now), std::end(now), publisher.announced);
    write_fixed_elements();
    publisher.published_once = true;
    publisher.last = std::chrono::steady_clock::now();
    if (mixer_changes_taken() != taken)
        publish_soon();
}

// Queued, never run inside the caller: a mixer that never stops changing
// cannot keep the daemon from its commands, and a burst is published once
// per interval.
void publish_soon()
{
    if (publisher.queued != nullptr)
        return;
    // A timer, not an idle callback: idle callbacks wait for a loop with
    // nothing else to do, which a card's busy descriptor may never give.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        publisher.last + BURST_INTERVAL - std::chrono::steady_clock::now());
    publisher.queued = Tcl_CreateTimerHandler(static_cast<int>(std::max<long>(0, wait.count())),
                                              run_queued_publication, nullptr);
}

// Publishes, then re-arms: the next run comes a second after this one ends.
// A lost card is tried again at every run.
void publish_timer(ClientData) noexcept
{
    reopen_lost_mixer();
    publish_state(0);
    watch_mixer();
    publisher.timer = Tcl_CreateTimerHandler(PUBLISH_PERIOD_MS, publish_timer, nullptr);
}

// Publishes what changed since the last announcement; the elements named
// are announced whether they changed or not ("state" asks for all four).
int audio_state_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    unsigned forced = 0;
    for (int i = 1; i < argc; ++i) {
        const int element = protocol_element_named(argv[i]);
        if (element < 0 || element == MONITOR_GAIN) {
            Tcl_AppendResult(interp, "audio_state: no announced element is named \"", argv[i],
                             "\"", nullptr);
            return TCL_ERROR;
        }
        forced |= 1u << element;
    }
    publish_state(forced);
    return TCL_OK;
}

// audio_announce_on CHANNEL: announcements go out on this channel from now
// on, each as one write; on an unbuffered channel, at once.
int audio_announce_on_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    Tcl_Channel chan = channel_argument(interp, argc, argv, "usage: audio_announce_on CHANNEL");
    if (chan == nullptr)
        return TCL_ERROR;
    if (publisher.channel != nullptr)
        Tcl_DeleteCloseHandler(publisher.channel, forget_announce_channel, nullptr);
    publisher.channel = chan;
    Tcl_CreateCloseHandler(chan, forget_announce_channel, nullptr);
    notices_prepare_farewell(chan);
    return TCL_OK;
}
