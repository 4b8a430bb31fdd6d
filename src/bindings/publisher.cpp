// The state publisher: copies the mixer state into the arrays at start-up,
// every second and on the audio_state command.
#include "bindings.h"
#include "bindings_internal.h"

#include <cstdio>
#include <vector>

#include "mixer.h"

PublishedState published_state = {0, 0, 0, 0};
int published_once = 0;

namespace {

constexpr int PUBLISH_PERIOD_MS = 1000;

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

// Every publication write is global, and its outcome is not looked at.
void publish_text(const char *array, const char *element, const char *text)
{
    Tcl_SetVar2(main_interp, array, element, text, TCL_GLOBAL_ONLY);
}

// A port is written when asked for or changed; a code that is no port
// shows as "invalid", and is written again only when it changes too, so
// that nothing is announced and applied every second for a state that
// stays as it is.
void publish_port(int array, int code, int previous, int changed_only)
{
    if (changed_only && code == previous)
        return;
    const char *name = bindings_port_name(array, code);
    publish_text(bindings_array_name(array), "port", name != nullptr ? name : "invalid");
}

// A level is written when asked for or changed; a failed read shows as -1.
void publish_level(int array, int level, int previous, int changed_only)
{
    if (!changed_only || level != previous)
        bindings_set_number(main_interp, bindings_array_name(array), "gain", level);
}

std::vector<int> watched_fds;  // the mixer's descriptors in the event loop
bool republish_queued = false;  // a publication waits for the event loop to be idle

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

// The mixer reported a change, by another program or the daemon: it is
// published at once, the same way the timer publishes it. A card that
// stopped answering is opened again first, so that what is published is
// what it holds, or its failure.
void publish_mixer_event(ClientData, int)
{
    audio_handle_events();
    reopen_lost_mixer();
    publish_state(1);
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

// One publication. Reads the ports first and the levels after the ports
// are written: a port write gives the new port its remembered gain (the
// control script's trace), and the level then published is the one that
// port has, not the one it had before.
void publish_once(int changed_only)
{
    PublishedState now;
    now.input_port = audio_get_port();  // opens the mixer on first use
    now.output_port = audio_get_oport();
    publish_port(ARRAY_RECORD, now.input_port, published_state.input_port, changed_only);
    publish_port(ARRAY_PLAY, now.output_port, published_state.output_port, changed_only);
    now.input_gain = audio_get_gain();
    now.output_volume = audio_get_volume();
    publish_level(ARRAY_RECORD, now.input_gain, published_state.input_gain, changed_only);
    publish_level(ARRAY_PLAY, now.output_volume, published_state.output_volume, changed_only);
    publish_text("monitor", "gain", "0");
    for (const auto &element : fixed_elements)
        publish_text(element[0], element[1], "invalid");
    published_state = now;
    published_once = 1;
}

// Publishes what changed since the last publication; queued by publish_state.
void republish(ClientData)
{
    republish_queued = false;
    publish_state(1);
}

}  // namespace

// Publishes; when the mixer reported a change during the publication, it
// is published again as soon as the event loop is idle. The write traces
// read the mixer back, and a change they take in (another program's, a
// moment after the one just published) would otherwise wait for the next
// timer run, since its event is used up. Idle, so that a mixer that never
// stops changing cannot keep the daemon from its commands.
void publish_state(int changed_only)
{
    const unsigned taken = audio_changes_taken();
    publish_once(changed_only);
    if (audio_changes_taken() != taken && !republish_queued) {
        republish_queued = true;
        Tcl_DoWhenIdle(republish, nullptr);
    }
}

// Publishes, then re-arms: the next run comes a second after this one ends.
// A lost card is tried again at every run.
void publish_timer(ClientData data)
{
    reopen_lost_mixer();
    if (published_once == 1 || bindings_client_int(data) == 0)
        publish_state(published_once);
    watch_mixer();
    Tcl_CreateTimerHandler(PUBLISH_PERIOD_MS, publish_timer, bindings_client_data(1));
}

// Publishes what changed since the last run; arguments are ignored.
int audio_state_cmd(ClientData, Tcl_Interp *, int, const char *[])
{
    publish_state(1);
    return TCL_OK;
}
