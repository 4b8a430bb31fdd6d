// The simulated ALSA card: an external control plugin that alsa-lib loads
// into every process that opens the card (see README.md).
//
// The card's controls are fixed when it opens, from the state file named by
// NUV_ALSA_SIM, which every process maps shared: a read of a control is a
// few loads from the mapping, a write a few stores and a ring of the bell,
// so that every process sees every other's changes at once. The bell wakes
// the plugin's poll descriptor (an inotify watch on the file), and a change
// becomes a value event of each control that changed.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "card_state.h"

namespace {

// What a control of the card stands for.
enum ControlKind {
    CONTROL_LEVEL,   // two channels of an integer level
    CONTROL_SOURCE,  // the source enumeration
    CONTROL_SWITCH,  // an input's capture switch, one channel
    CONTROL_TOGGLE,  // an added switch: two channels of a level 0..1
};

// One control of the card.
struct SimControl {
    std::string name;  // the control's name, as a real driver would give it
    ControlKind kind;  // what it stands for
    int level;         // a CardLevelId, or CARD_LEVELS + k for added control k (levels and
                       // toggles); CARD_MIC or CARD_LINE (switches)
    int operation;     // its CardOperation, for the fault slots of its read and write
};

// One open card: its controls, the shared state and what the event side remembers.
struct SimCard {
    snd_ctl_ext_t ext;                 // alsa-lib's handle; must come first
    std::string path;                  // the state file
    CardState *state = nullptr;        // the state file, mapped shared
    int fd = -1;                       // the state file, to ring its bell
    std::vector<SimControl> controls;  // fixed at open
    std::vector<int> items;            // the source enumeration's items as `source` values
    std::vector<std::string> item_names;  // and their names
    CardState seen;                    // the state as events last reported it
    std::deque<int> pending;           // controls whose change is still to be reported
    bool subscribed = false;           // the program asked for events
    bool nudged = false;               // the watch also hears this card's own nudges (events fault)
};

// The card behind alsa-lib's handle.
SimCard *card_of(snd_ctl_ext_t *ext)
{
    return static_cast<SimCard *>(ext->private_data);
}

// The control a key stands for, or nullptr.
const SimControl *control_of(const SimCard &card, snd_ctl_ext_key_t key)
{
    return key < card.controls.size() ? &card.controls[key] : nullptr;
}

// A level control's values in a state: a fixed level's or an added control's.
const CardLevel &level_of(const CardState &state, int level)
{
    return level < CARD_LEVELS ? state.levels[level] : state.extras[level - CARD_LEVELS].level;
}

// The same, for writing.
CardLevel &level_of(CardState &state, int level)
{
    return level < CARD_LEVELS ? state.levels[level] : state.extras[level - CARD_LEVELS].level;
}

// True when the card already has a control of this name.
bool has_control(const SimCard &card, const std::string &name)
{
    for (const SimControl &control : card.controls)
        if (control.name == name)
            return true;
    return false;
}

// Adds the controls of the test's naming, after the fixed ones; one named
// like a fixed control is left out.
void build_extras(SimCard &card, const CardState &state)
{
    for (int k = 0; k < CARD_EXTRAS; k++) {
        const std::string name = card_name(state.extras[k].name);
        if (!state.extras[k].level.present || has_control(card, name))
            continue;
        const ControlKind kind = card_extra_is_switch(name) ? CONTROL_TOGGLE : CONTROL_LEVEL;
        card.controls.push_back({name, kind, CARD_LEVELS + k, CARD_OP_EXTRA + k});
    }
}

// The controls a card in this state has, in the order a driver lists them.
void build_controls(SimCard &card, const CardState &state)
{
    if (state.levels[CARD_PCM].present)
        card.controls.push_back(
            {card_name(state.names[CARD_PCM]) + " Playback Volume", CONTROL_LEVEL, CARD_PCM, CARD_OP_PCM});
    for (int input : {CARD_MIC, CARD_LINE}) {
        if (!state.levels[input].present)
            continue;
        const std::string name = card_name(state.names[input]);
        if (state.input_volumes)
            card.controls.push_back({name + " Capture Volume", CONTROL_LEVEL, input, input});
        if (state.selector == SELECTOR_SWITCHES)
            card.controls.push_back({name + " Capture Switch", CONTROL_SWITCH, input,
                                     input == CARD_MIC ? CARD_OP_MIC_SWITCH : CARD_OP_LINE_SWITCH});
    }
    if (state.levels[CARD_CAPTURE].present)
        card.controls.push_back({"Capture Volume", CONTROL_LEVEL, CARD_CAPTURE, CARD_OP_CAPTURE});
    card.items = card_source_items(state);
    for (int item : card.items)
        card.item_names.push_back(card_item_name(state, item));
    if (!card.items.empty() && state.selector == SELECTOR_CAPTURE_SOURCE)
        card.controls.push_back({"Capture Source", CONTROL_SOURCE, 0, CARD_OP_SOURCE});
    else if (!card.items.empty() && state.selector == SELECTOR_INPUT_SOURCE)
        card.controls.push_back({"Input Source", CONTROL_SOURCE, 0, CARD_OP_SOURCE});
    build_extras(card, state);
}

// The enumeration item of the selected source; the first when it has none.
unsigned int source_item(const SimCard &card, int source)
{
    for (size_t i = 0; i < card.items.size(); i++)
        if (card.items[i] == source)
            return static_cast<unsigned int>(i);
    return 0;
}

// True when the control's values differ between two states.
bool control_changed(const SimCard &card, const SimControl &control, const CardState &a, const CardState &b)
{
    switch (control.kind) {
    case CONTROL_LEVEL:
    case CONTROL_TOGGLE:
        return level_of(a, control.level).left != level_of(b, control.level).left
            || level_of(a, control.level).right != level_of(b, control.level).right;
    case CONTROL_SWITCH:
        return a.capture[control.level] != b.capture[control.level];
    case CONTROL_SOURCE:
        return source_item(card, a.source) != source_item(card, b.source);
    }
    return false;
}

// Closes the card: the watch, the mapping and the card's memory.
void sim_close(snd_ctl_ext_t *ext)
{
    SimCard *card = card_of(ext);
    close(ext->poll_fd);
    card_state_unmap(card->state, card->fd);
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
    static const int types[] = {SND_CTL_ELEM_TYPE_INTEGER, SND_CTL_ELEM_TYPE_ENUMERATED, SND_CTL_ELEM_TYPE_BOOLEAN,
                                SND_CTL_ELEM_TYPE_BOOLEAN};
    *type = types[control->kind];
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = control->kind == CONTROL_LEVEL || control->kind == CONTROL_TOGGLE ? 2 : 1;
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
    *imin = card_state_get(level_of(*card->state, control->level).min);
    *imax = card_state_get(level_of(*card->state, control->level).max);
    return 0;
}

// How many items the source enumeration has.
int sim_get_enumerated_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t, unsigned int *items)
{
    *items = static_cast<unsigned int>(card_of(ext)->items.size());
    return 0;
}

// The name of an enumeration item, as the card was opened with it.
int sim_get_enumerated_name(snd_ctl_ext_t *ext, snd_ctl_ext_key_t, unsigned int item, char *name,
                            size_t name_max_len)
{
    const SimCard *card = card_of(ext);
    if (item >= card->item_names.size())
        return -EINVAL;
    snprintf(name, name_max_len, "%s", card->item_names[item].c_str());
    return 0;
}

// Finds a control for reading or writing it: 0, -EINVAL for no control, or
// the fault the operation is told to fail with.
int find_control(SimCard &card, snd_ctl_ext_key_t key, bool write, const SimControl *&control)
{
    control = control_of(card, key);
    if (control == nullptr)
        return -EINVAL;
    return -card_state_get(card.state->faults[card_fault_slot(control->operation, write)]);
}

// Reads a level's two channels or a switch.
int sim_read_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    SimCard *card = card_of(ext);
    const SimControl *control;
    if (const int error = find_control(*card, key, false, control))
        return error;
    if (control->kind == CONTROL_SWITCH) {
        value[0] = card_state_get(card->state->capture[control->level]);
    } else {
        value[0] = card_state_get(level_of(*card->state, control->level).left);
        value[1] = card_state_get(level_of(*card->state, control->level).right);
    }
    return 0;
}

// Reads the selected item of the source enumeration.
int sim_read_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
    SimCard *card = card_of(ext);
    const SimControl *control;
    if (const int error = find_control(*card, key, false, control))
        return error;
    items[0] = source_item(*card, card_state_get(card->state->source));
    return 0;
}

// Stores one field of the shared state; true when its value changed.
bool store(int &field, int value)
{
    if (card_state_get(field) == value)
        return false;
    card_state_put(field, value);
    return true;
}

// Writes a level's two channels, each clamped into the range, or a switch;
// rings the bell when a value changed.
int sim_write_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    SimCard *card = card_of(ext);
    const SimControl *control;
    if (const int error = find_control(*card, key, true, control))
        return error;
    bool changed;
    if (control->kind == CONTROL_SWITCH) {
        changed = store(card->state->capture[control->level], value[0] != 0);
    } else {
        CardLevel &level = level_of(*card->state, control->level);
        const long min = card_state_get(level.min), max = card_state_get(level.max);
        const bool left = store(level.left, static_cast<int>(std::min(std::max(value[0], min), max)));
        const bool right = store(level.right, static_cast<int>(std::min(std::max(value[1], min), max)));
        changed = left || right;
    }
    if (changed)
        card_state_ring(card->fd);
    return 0;
}

// Selects an item of the source enumeration; rings the bell when it changed.
int sim_write_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
    SimCard *card = card_of(ext);
    const SimControl *control;
    if (const int error = find_control(*card, key, true, control))
        return error;
    if (items[0] < card->items.size() && store(card->state->source, card->items[items[0]]))
        card_state_ring(card->fd);
    return 0;
}

// Keeps the poll descriptor readable while the reading of events fails, as
// an unplugged card's stays: the queue is left as it is, and an empty one
// gets an event of this card's own, heard only by watches that also listen
// for a close of the file (those of cards in the same state), not by
// everyone the bell wakes.
void stay_readable(SimCard &card)
{
    int queued = 0;
    if (ioctl(card.ext.poll_fd, FIONREAD, &queued) == 0 && queued > 0)
        return;
    if (!card.nudged
        && inotify_add_watch(card.ext.poll_fd, card.path.c_str(), card_state_bell_mask() | IN_CLOSE_NOWRITE) < 0)
        return;
    card.nudged = true;
    const int fd = open(card.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        close(fd);
}

// Stops hearing this card's own nudges once events can be read again.
void stop_nudges(SimCard &card)
{
    if (card.nudged && inotify_add_watch(card.ext.poll_fd, card.path.c_str(), card_state_bell_mask()) >= 0)
        card.nudged = false;
}

// Starts or stops events; changes before a subscription are not reported.
void sim_subscribe_events(snd_ctl_ext_t *ext, int subscribe)
{
    SimCard *card = card_of(ext);
    card->subscribed = subscribe != 0;
    card->pending.clear();
    card_state_snapshot(*card->state, card->seen);
    if (card->subscribed && card_state_get(card->state->faults[CARD_FAULT_EVENTS]) != 0)
        stay_readable(*card);
}

// Empties the inotify queue and, when the bell rang, queues a value event
// for each control whose values differ from what was last reported.
void collect_changes(SimCard &card)
{
    char buffer[4096];
    bool rang = false;
    while (read(card.ext.poll_fd, buffer, sizeof buffer) > 0)
        rang = true;
    if (!rang)
        return;
    CardState now;
    card_state_snapshot(*card.state, now);
    for (size_t i = 0; i < card.controls.size(); i++)
        if (control_changed(card, card.controls[i], card.seen, now))
            card.pending.push_back(static_cast<int>(i));
    card.seen = now;
}

// Gives the next value event, -EAGAIN when there is none, or the error the
// reading of events is told to fail with.
int sim_read_event(snd_ctl_ext_t *ext, snd_ctl_elem_id_t *id, unsigned int *event_mask)
{
    SimCard *card = card_of(ext);
    if (!card->subscribed)
        return -EAGAIN;
    const int &fault = card->state->faults[CARD_FAULT_EVENTS];
    if (card_state_get(fault) == 0 && card->pending.empty())
        collect_changes(*card);
    if (const int error = card_state_get(fault)) {
        stay_readable(*card);
        return -error;
    }
    stop_nudges(*card);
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

// Opens the card: the state file from NUV_ALSA_SIM (made the default card
// when missing), its controls, the watch on the file's bell.
int sim_open(snd_ctl_t **handlep, const char *name, int mode)
{
    const char *path = getenv("NUV_ALSA_SIM");
    if (path == nullptr || *path == '\0')
        return -ENODEV;
    auto *card = new SimCard();
    card->path = path;
    card->ext.poll_fd = -1;
    card->state = card_state_map(card->path, true, &card->fd);
    int error = card->state == nullptr ? -errno : -card_state_get(card->state->open_errno);
    if (error == 0) {
        card_state_snapshot(*card->state, card->seen);
        build_controls(*card, card->seen);
        card->ext.poll_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (card->ext.poll_fd < 0 || inotify_add_watch(card->ext.poll_fd, path, card_state_bell_mask()) < 0)
            error = -errno;
    }
    if (error == 0) {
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
    }
    if (error < 0) {
        if (card->ext.poll_fd >= 0)
            close(card->ext.poll_fd);
        card_state_unmap(card->state, card->fd);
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
