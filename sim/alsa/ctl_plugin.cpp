// The simulated ALSA card: an external control plugin that alsa-lib loads
// into every process that opens the card (see README.md).
//
// The card's controls are fixed when it opens, from the state file named by
// NUV_ALSA_SIM; their values are read from the file on every access and
// written back to it, so that every process sees every other's changes.
// A change of the file, by whoever, wakes the plugin's poll descriptor (an
// inotify watch on the file's folder) and becomes a value event of each
// control that changed.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

#include "card_state.h"

namespace {

// What a control of the card stands for.
enum ControlKind { CONTROL_LEVEL, CONTROL_SOURCE, CONTROL_SWITCH };

// One control of the card.
struct SimControl {
    std::string name;   // the control's name, as a real driver would give it
    ControlKind kind;   // what it stands for
    int level;          // a CardLevelId (levels), CARD_MIC or CARD_LINE (switches)
    std::string fault;  // the operation's key in "fail" lines: "pcm", "source", "mic_switch"
};

// One open card: its controls and what the event side remembers.
struct SimCard {
    snd_ctl_ext_t ext;                 // alsa-lib's handle; must come first
    std::string path;                  // the state file
    std::vector<SimControl> controls;  // fixed at open
    std::vector<int> items;            // the source enumeration's items: CARD_MIC, CARD_LINE
    CardState seen;                    // the state as events last reported it
    std::deque<int> pending;           // controls whose change is still to be reported
    bool subscribed = false;           // the program asked for events
};

// The card behind alsa-lib's handle.
SimCard *card_of(snd_ctl_ext_t *ext)
{
    return static_cast<SimCard *>(ext->private_data);
}

// The current state, or a negative errno.
int load_state(const SimCard &card, CardState &state)
{
    return card_state_load(card.path, state) < 0 ? -errno : 0;
}

// The control a key stands for, or nullptr.
const SimControl *control_of(const SimCard &card, snd_ctl_ext_key_t key)
{
    return key < card.controls.size() ? &card.controls[key] : nullptr;
}

// The controls a card in this state has, in the order a driver lists them.
void build_controls(SimCard &card, const CardState &state)
{
    if (state.levels[CARD_PCM].present)
        card.controls.push_back({"PCM Playback Volume", CONTROL_LEVEL, CARD_PCM, "pcm"});
    for (int input : {CARD_MIC, CARD_LINE}) {
        if (!state.levels[input].present)
            continue;
        const std::string name = input == CARD_MIC ? "Mic" : "Line";
        if (state.input_volumes)
            card.controls.push_back({name + " Capture Volume", CONTROL_LEVEL, input, card_level_key(input)});
        card.items.push_back(input);
        if (state.selector == SELECTOR_SWITCHES)
            card.controls.push_back(
                {name + " Capture Switch", CONTROL_SWITCH, input, std::string(card_level_key(input)) + "_switch"});
    }
    if (state.levels[CARD_CAPTURE].present)
        card.controls.push_back({"Capture Volume", CONTROL_LEVEL, CARD_CAPTURE, "capture"});
    if (card.items.empty())
        return;
    if (state.selector == SELECTOR_CAPTURE_SOURCE)
        card.controls.push_back({"Capture Source", CONTROL_SOURCE, 0, "source"});
    else if (state.selector == SELECTOR_INPUT_SOURCE)
        card.controls.push_back({"Input Source", CONTROL_SOURCE, 0, "source"});
}

// The enumeration item of the selected source; the first when it has none.
unsigned int source_item(const SimCard &card, const CardState &state)
{
    for (size_t i = 0; i < card.items.size(); i++)
        if (card.items[i] == state.source)
            return static_cast<unsigned int>(i);
    return 0;
}

// True when the control's values differ between two states.
bool control_changed(const SimCard &card, const SimControl &control, const CardState &a, const CardState &b)
{
    switch (control.kind) {
    case CONTROL_LEVEL:
        return a.levels[control.level].left != b.levels[control.level].left
            || a.levels[control.level].right != b.levels[control.level].right;
    case CONTROL_SWITCH:
        return a.capture[control.level] != b.capture[control.level];
    case CONTROL_SOURCE:
        return source_item(card, a) != source_item(card, b);
    }
    return false;
}

// Closes the card: the watch and the card's memory.
void sim_close(snd_ctl_ext_t *ext)
{
    SimCard *card = card_of(ext);
    close(ext->poll_fd);
    delete card;
}

// How many controls the card has.
int sim_elem_count(snd_ctl_ext_t *ext)
{
    return static_cast<int>(card_of(ext)->controls.size());
}

// Names the control at a place in the list.
int sim_elem_list(snd_ctl_ext_t *ext, unsigned int offset, snd_ctl_elem_id_t *id)
{
    const SimControl *control = control_of(*card_of(ext), offset);
    if (control == nullptr)
        return -EINVAL;
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, control->name.c_str());
    return 0;
}

// The key of a control by its name: its place in the list.
snd_ctl_ext_key_t sim_find_elem(snd_ctl_ext_t *ext, const snd_ctl_elem_id_t *id)
{
    const SimCard *card = card_of(ext);
    const char *name = snd_ctl_elem_id_get_name(id);
    for (size_t i = 0; i < card->controls.size(); i++)
        if (card->controls[i].name == name && snd_ctl_elem_id_get_index(id) == 0)
            return i;
    return SND_CTL_EXT_KEY_NOT_FOUND;
}

// A control's type, access and number of values.
int sim_get_attribute(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int *type, unsigned int *acc,
                      unsigned int *count)
{
    const SimControl *control = control_of(*card_of(ext), key);
    if (control == nullptr)
        return -EINVAL;
    static const int types[] = {SND_CTL_ELEM_TYPE_INTEGER, SND_CTL_ELEM_TYPE_ENUMERATED, SND_CTL_ELEM_TYPE_BOOLEAN};
    *type = types[control->kind];
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = control->kind == CONTROL_LEVEL ? 2 : 1;
    return 0;
}

// A level's raw range as the state gives it now; 0..1 for a switch.
int sim_get_integer_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *imin, long *imax, long *istep)
{
    SimCard *card = card_of(ext);
    const SimControl *control = control_of(*card, key);
    if (control == nullptr)
        return -EINVAL;
    *istep = 1;
    if (control->kind != CONTROL_LEVEL) {
        *imin = 0;
        *imax = 1;
        return 0;
    }
    CardState state;
    if (const int error = load_state(*card, state))
        return error;
    *imin = state.levels[control->level].min;
    *imax = state.levels[control->level].max;
    return 0;
}

// How many items the source enumeration has.
int sim_get_enumerated_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t, unsigned int *items)
{
    *items = static_cast<unsigned int>(card_of(ext)->items.size());
    return 0;
}

// The name of an enumeration item: the input it stands for.
int sim_get_enumerated_name(snd_ctl_ext_t *ext, snd_ctl_ext_key_t, unsigned int item, char *name,
                            size_t name_max_len)
{
    const SimCard *card = card_of(ext);
    if (item >= card->items.size())
        return -EINVAL;
    snprintf(name, name_max_len, "%s", card->items[item] == CARD_MIC ? "Mic" : "Line");
    return 0;
}

// Finds the control and loads the state for reading it; 0, a negative
// errno, or the injected fault.
int read_state(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, const SimControl *&control, CardState &state)
{
    control = control_of(*card_of(ext), key);
    if (control == nullptr)
        return -EINVAL;
    if (const int error = load_state(*card_of(ext), state))
        return error;
    return -card_state_fault(state, "read_" + control->fault);
}

// Reads a level's two channels or a switch.
int sim_read_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    const SimControl *control;
    CardState state;
    if (const int error = read_state(ext, key, control, state))
        return error;
    if (control->kind == CONTROL_SWITCH) {
        value[0] = state.capture[control->level];
    } else {
        value[0] = state.levels[control->level].left;
        value[1] = state.levels[control->level].right;
    }
    return 0;
}

// Reads the selected item of the source enumeration.
int sim_read_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
    const SimControl *control;
    CardState state;
    if (const int error = read_state(ext, key, control, state))
        return error;
    items[0] = source_item(*card_of(ext), state);
    return 0;
}

// What a write hands to the locked change of the state file.
struct WriteRequest {
    const SimCard *card;        // the card written to
    const SimControl *control;  // the control written
    long values[2];             // new raw values, or the item or switch in values[0]
    int error;                  // out: the injected fault, 0 when written
};

// Applies a write to the state, unless the operation is told to fail.
void apply_write(CardState &state, void *data)
{
    auto *request = static_cast<WriteRequest *>(data);
    const SimControl &control = *request->control;
    request->error = card_state_fault(state, "write_" + control.fault);
    if (request->error != 0)
        return;
    if (control.kind == CONTROL_LEVEL) {
        CardLevel &level = state.levels[control.level];
        level.left = std::min(std::max(request->values[0], level.min), level.max);
        level.right = std::min(std::max(request->values[1], level.min), level.max);
    } else if (control.kind == CONTROL_SWITCH) {
        state.capture[control.level] = request->values[0] != 0;
    } else if (request->values[0] >= 0 && static_cast<size_t>(request->values[0]) < request->card->items.size()) {
        state.source = request->card->items[request->values[0]];
    }
}

// Writes a control through the state file; 0 or a negative errno.
int write_control(SimCard &card, snd_ctl_ext_key_t key, long first, long second)
{
    const SimControl *control = control_of(card, key);
    if (control == nullptr)
        return -EINVAL;
    WriteRequest request = {&card, control, {first, second}, 0};
    if (card_state_update(card.path, apply_write, &request) < 0)
        return -errno;
    return -request.error;
}

// Writes a level's two channels or a switch.
int sim_write_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    const SimControl *control = control_of(*card_of(ext), key);
    const bool stereo = control != nullptr && control->kind == CONTROL_LEVEL;
    return write_control(*card_of(ext), key, value[0], stereo ? value[1] : value[0]);
}

// Selects an item of the source enumeration.
int sim_write_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
    return write_control(*card_of(ext), key, items[0], items[0]);
}

// Starts or stops events; changes before a subscription are not reported.
void sim_subscribe_events(snd_ctl_ext_t *ext, int subscribe)
{
    SimCard *card = card_of(ext);
    card->subscribed = subscribe != 0;
    card->pending.clear();
    load_state(*card, card->seen);
}

// Empties the inotify queue and, when the folder changed, queues a value
// event for each control whose values differ from what was last reported.
void collect_changes(SimCard &card)
{
    char buffer[4096];
    bool changed = false;
    while (read(card.ext.poll_fd, buffer, sizeof buffer) > 0)
        changed = true;
    if (!changed)
        return;
    CardState now;
    if (load_state(card, now) < 0)
        return;
    for (size_t i = 0; i < card.controls.size(); i++)
        if (control_changed(card, card.controls[i], card.seen, now))
            card.pending.push_back(static_cast<int>(i));
    card.seen = now;
}

// Gives the next value event, -EAGAIN when there is none.
int sim_read_event(snd_ctl_ext_t *ext, snd_ctl_elem_id_t *id, unsigned int *event_mask)
{
    SimCard *card = card_of(ext);
    if (!card->subscribed)
        return -EAGAIN;
    if (card->pending.empty())
        collect_changes(*card);
    if (card->pending.empty())
        return -EAGAIN;
    const int index = card->pending.front();
    const SimControl &control = card->controls[index];
    card->pending.pop_front();
    snd_ctl_elem_id_clear(id);
    snd_ctl_elem_id_set_numid(id, index + 1);  // alsa-lib numbers the controls from 1 in list order
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, control.name.c_str());
    *event_mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

// What alsa-lib calls; the card has no TLV, bytes or IEC958 controls.
const snd_ctl_ext_callback_t sim_callbacks = [] {
    snd_ctl_ext_callback_t callbacks = {};
    callbacks.close = sim_close;
    callbacks.elem_count = sim_elem_count;
    callbacks.elem_list = sim_elem_list;
    callbacks.find_elem = sim_find_elem;
    callbacks.get_attribute = sim_get_attribute;
    callbacks.get_integer_info = sim_get_integer_info;
    callbacks.get_enumerated_info = sim_get_enumerated_info;
    callbacks.get_enumerated_name = sim_get_enumerated_name;
    callbacks.read_integer = sim_read_integer;
    callbacks.read_enumerated = sim_read_enumerated;
    callbacks.write_integer = sim_write_integer;
    callbacks.write_enumerated = sim_write_enumerated;
    callbacks.subscribe_events = sim_subscribe_events;
    callbacks.read_event = sim_read_event;
    return callbacks;
}();

// The state file's folder, watched because the file is replaced, not changed.
std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Opens the card: the state file from NUV_ALSA_SIM, its controls, the watch.
int sim_open(snd_ctl_t **handlep, const char *name, int mode)
{
    const char *path = getenv("NUV_ALSA_SIM");
    if (path == nullptr || *path == '\0')
        return -ENODEV;
    auto *card = new SimCard();
    card->path = path;
    CardState state;
    int error = load_state(*card, state);
    if (error == 0 && state.open_errno != 0)
        error = -state.open_errno;
    if (error != 0) {
        delete card;
        return error;
    }
    build_controls(*card, state);
    card->seen = state;
    card->ext.poll_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (card->ext.poll_fd < 0
        || inotify_add_watch(card->ext.poll_fd, folder_of(card->path).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        error = -errno;
        if (card->ext.poll_fd >= 0)
            close(card->ext.poll_fd);
        delete card;
        return error;
    }
    card->ext.version = SND_CTL_EXT_VERSION;
    card->ext.card_idx = 0;
    strcpy(card->ext.id, "NuvSim");
    strcpy(card->ext.driver, "nuv_sim");
    strcpy(card->ext.name, "Simulated card");
    strcpy(card->ext.longname, "Simulated card of nuv_audioctl's tests");
    strcpy(card->ext.mixername, "Simulated mixer");
    card->ext.callback = &sim_callbacks;
    card->ext.private_data = card;
    error = snd_ctl_ext_create(&card->ext, name, mode);
    if (error < 0) {
        close(card->ext.poll_fd);
        delete card;
        return error;
    }
    *handlep = card->ext.handle;
    return 0;
}

}  // namespace

// The entry alsa-lib looks up: "ctl_type.nuv_sim" in the configuration.
extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(nuv_sim)
{
    (void)root;
    (void)conf;
    return sim_open(handlep, name, mode);
}

extern "C" {
SND_CTL_PLUGIN_SYMBOL(nuv_sim);
}
