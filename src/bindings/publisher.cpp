// The state publisher: the one place that announces. It keeps what was last
// announced of each element, announces what the mixer holds once a command
// has applied a value (announce_element, from the write traces), and
// compares the mixer with what was announced at start-up, every second, on
// the mixer's change events and on the audio_state command, announcing what
// differs. It only reads the mixer: what it observes is shown in the arrays
// through writes that the compiled traces let pass.
#include "bindings.h"
#include "bindings_internal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "mixer.h"

AnnouncedState announced_state = {{0, 0, 0, 0}};
int published_once = 0;

namespace {

constexpr int PUBLISH_PERIOD_MS = 1000;
// A burst of changes (another program dragging a slider) becomes one
// announcement per element per interval, well within the 100 ms in which
// a change on a card with change events is announced.
constexpr std::chrono::milliseconds BURST_INTERVAL{20};

// One announced element: its array and element name.
struct ElementName {
    int array;
    const char *element;
};

constexpr ElementName element_names[ANNOUNCED_ELEMENTS] = {
    {ARRAY_PLAY, "port"},   // PLAY_PORT
    {ARRAY_RECORD, "port"},  // RECORD_PORT
    {ARRAY_RECORD, "gain"},  // RECORD_GAIN
    {ARRAY_PLAY, "gain"},    // PLAY_GAIN
};

// The elements the daemon does not support, "invalid" on every run, in
// the order they are written.
constexpr const char *fixed_elements[][2] = {
    {"record", "samples"},     {"play", "samples"},       //
    {"record", "active"},      {"play", "active"},        //
    {"record", "errors"},      {"play", "errors"},        //
    {"record", "encoding"},    {"play", "encoding"},      //
    {"record", "channels"},    {"play", "channels"},      //
    {"record", "sample_rate"}, {"play", "sample_rate"},
};

bool showing = false;  // the publisher is writing what it observed: the compiled traces apply nothing
std::vector<int> watched_fds;  // the mixer's descriptors in the event loop
bool publication_pending = false;  // publish_soon has one queued
std::chrono::steady_clock::time_point last_publication;  // when publish_state last ran

// Every publication write is global, and its outcome is not looked at.
void publish_text(const char *array, const char *element, const char *text)
{
    Tcl_SetVar2(main_interp, array, element, text, TCL_GLOBAL_ONLY);
}

// Writes a value into its element as the scripts read it: a port's name
// ("invalid" for a code that is no port of that side) or a level as "%d".
void show_value(int element, int value)
{
    const ElementName &name = element_names[element];
    const bool was_showing = showing;
    showing = true;
    if (std::strcmp(name.element, "port") == 0) {
        const char *port = bindings_port_name(name.array, value);
        publish_text(bindings_array_name(name.array), "port", port != nullptr ? port : "invalid");
    } else {
        bindings_set_number(main_interp, bindings_array_name(name.array), "gain", value);
    }
    showing = was_showing;
}

}  // namespace

// Reads one element from the mixer.
int read_element(int element)
{
    switch (element) {
    case PLAY_PORT:
        return audio_get_oport();
    case RECORD_PORT:
        return audio_get_port();
    case RECORD_GAIN:
        return audio_get_gain();
    default:
        return audio_get_volume();
    }
}

namespace {

// Stops watching the mixer's descriptors: a lost card's stay ready for ever.
void unwatch_mixer()
{
    for (int fd : watched_fds)
        Tcl_DeleteFileHandler(fd);
    watched_fds.clear();
}

// Opens a lost mixer again, once its old descriptors are out of the event
// loop; they are closed with it.
void reopen_lost_mixer()
{
    if (!audio_mixer_lost())
        return;
    unwatch_mixer();
    audio_reopen();
}

// The mixer reported a change, by another program or the daemon: its events
// are taken in at once (so its descriptor stops being ready) and what
// changed is published, at once when the last publication is older than
// the burst interval, else when it has passed. A card that stopped answering is opened again
// first, so that what is published is what it holds, or its failure.
void publish_mixer_event(ClientData, int)
{
    audio_handle_events();
    reopen_lost_mixer();
    if (!publication_pending && std::chrono::steady_clock::now() >= last_publication + BURST_INTERVAL)
        publish_state(0);
    else
        publish_soon();
}

// Puts the mixer's descriptors into the event loop once the mixer is
// open, and again after it was opened again; a mixer without any (OSS)
// is only read by the timer.
void watch_mixer()
{
    if (!watched_fds.empty())
        return;
    watched_fds = audio_event_fds();
    for (int fd : watched_fds)
        Tcl_CreateFileHandler(fd, TCL_READABLE, publish_mixer_event, nullptr);
}

// The first publication: fills the arrays and the announced state, before
// the control channel exists, announcing nothing.
void fill_quietly(const int (&now)[ANNOUNCED_ELEMENTS])
{
    for (int element = 0; element < ANNOUNCED_ELEMENTS; ++element) {
        show_value(element, now[element]);
        announced_state.value[element] = now[element];
    }
}

// Announces what differs from the last announcement, and the forced
// elements. A source another program chose is announced with the level
// that input has, so that the level is remembered for it.
void announce_changes(const int (&now)[ANNOUNCED_ELEMENTS], unsigned forced)
{
    if (now[RECORD_PORT] != announced_state.value[RECORD_PORT])
        forced |= 1u << RECORD_GAIN;
    for (int element = 0; element < ANNOUNCED_ELEMENTS; ++element)
        if ((forced & (1u << element)) || now[element] != announced_state.value[element])
            announce_element(element, now[element]);  // a failed send is the next one's to report
}

// Runs a publication that publish_soon queued.
void run_queued_publication(ClientData)
{
    publication_pending = false;
    publish_state(0);
}

// The bit of an element named as "record(gain)", or 0 for any other text.
unsigned element_bit(const char *text)
{
    for (int element = 0; element < ANNOUNCED_ELEMENTS; ++element) {
        const ElementName &name = element_names[element];
        const char *array = bindings_array_name(name.array);
        const std::size_t length = std::strlen(array);
        if (std::strncmp(text, array, length) == 0 && text[length] == '('
            && std::strncmp(text + length + 1, name.element, 4) == 0
            && std::strcmp(text + length + 5, ")") == 0)
            return 1u << element;
    }
    return 0;
}

}  // namespace

// True while the publisher shows what it observed; the compiled traces
// then leave the mixer alone.
bool publisher_showing()
{
    return showing;
}

// The announcement itself is worded and sent by the control script, which
// also remembers an announced gain for its port.
int announce_element(int element, int value)
{
    show_value(element, value);
    announced_state.value[element] = value;
    const ElementName &name = element_names[element];
    Tcl_Obj *words[] = {Tcl_NewStringObj("control_announce", -1),
                        Tcl_NewStringObj(bindings_array_name(name.array), -1),
                        Tcl_NewStringObj(name.element, -1)};
    for (Tcl_Obj *word : words)
        Tcl_IncrRefCount(word);
    const int code = Tcl_EvalObjv(main_interp, 3, words, TCL_EVAL_GLOBAL);
    for (Tcl_Obj *word : words)
        Tcl_DecrRefCount(word);
    return code;
}

void show_announced(int element)
{
    show_value(element, announced_state.value[element]);
}

// One publication. All four elements are read before anything is shown,
// the ports first. A change the reads took in from the mixer's events (a
// card) while this ran is published again soon, since its event is used up.
void publish_state(unsigned forced)
{
    const unsigned taken = audio_changes_taken();
    int now[ANNOUNCED_ELEMENTS];
    now[RECORD_PORT] = audio_get_port();  // opens the mixer on first use
    for (int element : {PLAY_PORT, RECORD_GAIN, PLAY_GAIN})
        now[element] = read_element(element);
    if (published_once == 0)
        fill_quietly(now);
    else
        announce_changes(now, forced);
    publish_text("monitor", "gain", "0");
    for (const auto &element : fixed_elements)
        publish_text(element[0], element[1], "invalid");
    published_once = 1;
    last_publication = std::chrono::steady_clock::now();
    if (audio_changes_taken() != taken)
        publish_soon();
}

// Queued, never run inside the caller: a mixer that never stops changing
// cannot keep the daemon from its commands, and a burst is published once
// per interval.
void publish_soon()
{
    if (publication_pending)
        return;
    publication_pending = true;
    // A timer, not an idle callback: idle callbacks wait for a loop with
    // nothing else to do, which a card's busy descriptor may never give.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        last_publication + BURST_INTERVAL - std::chrono::steady_clock::now());
    Tcl_CreateTimerHandler(static_cast<int>(std::max<long>(0, wait.count())), run_queued_publication, nullptr);
}

// Publishes, then re-arms: the next run comes a second after this one ends.
// A lost card is tried again at every run.
void publish_timer(ClientData)
{
    reopen_lost_mixer();
    publish_state(0);
    watch_mixer();
    Tcl_CreateTimerHandler(PUBLISH_PERIOD_MS, publish_timer, bindings_client_data(1));
}

// Publishes what changed since the last announcement; the elements named
// are announced whether they changed or not ("state" asks for all four).
int audio_state_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    unsigned forced = 0;
    for (int i = 1; i < argc; ++i) {
        const unsigned bit = element_bit(argv[i]);
        if (bit == 0) {
            Tcl_AppendResult(interp, "audio_state: no announced element is named \"", argv[i],
                             "\"", nullptr);
            return TCL_ERROR;
        }
        forced |= bit;
    }
    publish_state(forced);
    return TCL_OK;
}

// audio_level ELEMENT: the level the mixer holds now for a gain element
// ("record(gain)", "play(gain)"), -1 when it cannot be read. "add" steps
// from it rather than from the last announcement, so that steps sent by
// many controllers at once all count.
int audio_level_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    const unsigned bit = argc == 2 ? element_bit(argv[1]) : 0;
    if (bit != (1u << RECORD_GAIN) && bit != (1u << PLAY_GAIN)) {
        Tcl_AppendResult(interp, "usage: audio_level record(gain)|play(gain)", nullptr);
        return TCL_ERROR;
    }
    const int level = read_element(bit == (1u << RECORD_GAIN) ? RECORD_GAIN : PLAY_GAIN);
    Tcl_SetObjResult(interp, Tcl_NewIntObj(level));
    return TCL_OK;
}
