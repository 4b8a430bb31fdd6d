// The mixer's ALSA backend: a card through alsa-lib's simple mixer, its
// levels, its source, its change events, and its loss and opening again.
//
// Which element stands for what is chosen once, at open, by the pure
// functions of mixer_alsa_layout.h over the card's element list. Levels are
// mapped linearly over each element's raw range; the level last written is
// remembered with the raw value it became, so that it reads back the same
// on an element with fewer than 101 steps. Each channel is written and read
// on its own, so a balance can be kept. alsa-lib is reached only through the
// table alsa_lib.h loads at the first open.
#include <cerrno>
#include <cmath>
#include <memory>
#include <poll.h>

#include "alsa_lib.h"
#include "mixer.h"
#include "mixer_alsa_layout.h"
#include "mixer_backend.h"
#include "log.h"
#include "mixer_log.h"

namespace {

const AlsaLib *asound = nullptr;  // alsa-lib, once a card was tried

// Closes a simple mixer, and with it the control handle attached to it.
struct AlsaMixerClose {
    void operator()(snd_mixer_t *mixer) const { asound->snd_mixer_close(mixer); }
};
using AlsaMixerHandle = std::unique_ptr<snd_mixer_t, AlsaMixerClose>;

// A level written to one channel of an element, and the raw value it became.
struct AlsaWritten {
    snd_mixer_elem_t *elem;  // the element written
    int channel;             // its channel written, in alsa-lib's numbering
    long raw;                // the raw value written
    int level;               // the level 0..100 it stood for
};

// The card as opened: its handle, its elements and what they are used for.
// Everything in it goes when the card is lost and opened again.
struct AlsaCard {
    AlsaMixerHandle mixer;
    std::vector<AlsaElement> described;   // what the layout was chosen from
    std::vector<snd_mixer_elem_t *> elems;  // the same elements, in the same order
    AlsaLayout layout;
    std::vector<AlsaWritten> written;     // the last level written per element's channel
    std::string identity;                 // which card this is, whatever name opened it
    int number = -1;                      // the card's number; -1 for a plugin's card, which has none
};

// What stays across the card's losses: its name, the daemon's choice of
// input, the port list, and what was said about it.
struct AlsaMixer {
    std::string name;                      // the card's ALSA name
    AlsaCard card;                         // nothing while lost
    int input_port = 0;                    // the source the daemon selected last, 0 before
    std::vector<std::string> input_ports;  // the port list as the card first had it
    bool lost = false;                     // stopped answering: no operation reaches it until reopened
    bool unreachable = false;              // since it was lost, an attempt to open it again failed
    bool loss_reported = false;            // its loss was said and it has not answered since
    unsigned changes_taken = 0;            // batches of value changes taken in, over every opening
};

AlsaMixer alsa;

// alsa-lib's reason for a negative error code, as errno: alsa-lib's own
// codes (beyond the system's) have no errno and read as EIO.
int alsa_errno(int error)
{
    const int code = error < 0 ? -error : error;
    return code > 0 && code < 500 ? code : EIO;
}

// A failure: errno from alsa-lib's code, and -1.
int alsa_fail(int error)
{
    errno = alsa_errno(error);
    return -1;
}

// The element at a position of the layout, or nullptr for -1.
snd_mixer_elem_t *alsa_elem(int position)
{
    return position < 0 ? nullptr : alsa.card.elems[static_cast<size_t>(position)];
}

// The input of a port code, or nullptr.
const AlsaLayoutInput *alsa_input(int port)
{
    for (const AlsaLayoutInput &input : alsa.card.layout.inputs)
        if (input.port == port)
            return &input;
    return nullptr;
}

// The level a channel's raw value stands for: the one written, when the
// channel still holds what it became; else the nearest level on the range.
int alsa_level_of(snd_mixer_elem_t *elem, int channel, long raw, long min, long max)
{
    for (const AlsaWritten &written : alsa.card.written)
        if (written.elem == elem && written.channel == channel && written.raw == raw)
            return written.level;
    if (max <= min)
        return 0;
    return static_cast<int>(std::lround((raw - min) * 100.0 / (max - min)));
}

// The raw value nearest to a level on the range.
long alsa_raw_of(int level, long min, long max)
{
    return min + std::lround(level * static_cast<double>(max - min) / 100.0);
}

// Remembers what a channel's level became, for alsa_level_of. The list
// holds at most the channels of the three elements levels are written to;
// it is made room for at open.
void alsa_remember(snd_mixer_elem_t *elem, int channel, long raw, int level)
{
    for (AlsaWritten &written : alsa.card.written)
        if (written.elem == elem && written.channel == channel) {
            written = {elem, channel, raw, level};
            return;
        }
    if (alsa.card.written.size() < alsa.card.written.capacity())
        alsa.card.written.push_back({elem, channel, raw, level});
}

// Whether an element's volume in one direction has the channel.
bool alsa_has_channel(snd_mixer_elem_t *elem, bool capture, int channel)
{
    const auto id = static_cast<snd_mixer_selem_channel_id_t>(channel);
    return capture ? asound->snd_mixer_selem_has_capture_channel(elem, id)
                   : asound->snd_mixer_selem_has_playback_channel(elem, id);
}

// The raw range of an element's volume in one direction; 0 or alsa-lib's error.
int alsa_range(snd_mixer_elem_t *elem, bool capture, long &min, long &max)
{
    return capture ? asound->snd_mixer_selem_get_capture_volume_range(elem, &min, &max)
                   : asound->snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
}

// One channel's raw value; 0 or alsa-lib's error.
int alsa_get_raw(snd_mixer_elem_t *elem, bool capture, int channel, long &raw)
{
    const auto id = static_cast<snd_mixer_selem_channel_id_t>(channel);
    return capture ? asound->snd_mixer_selem_get_capture_volume(elem, id, &raw)
                   : asound->snd_mixer_selem_get_playback_volume(elem, id, &raw);
}

// Writes one channel's raw value (alsa-lib writes the card when it changed);
// 0 or alsa-lib's error.
int alsa_set_raw(snd_mixer_elem_t *elem, bool capture, int channel, long raw)
{
    const auto id = static_cast<snd_mixer_selem_channel_id_t>(channel);
    return capture ? asound->snd_mixer_selem_set_capture_volume(elem, id, raw)
                   : asound->snd_mixer_selem_set_playback_volume(elem, id, raw);
}

// How many channels an element's volume has in one direction: alsa-lib
// numbers them from 0 (front left, front right, ...; a mono element's one).
int alsa_channels(snd_mixer_elem_t *elem, bool capture)
{
    int count = 0;
    while (count < MIXER_CHANNELS && alsa_has_channel(elem, capture, count))
        count++;
    return count;
}

// Writes each channel of an element its level. alsa-lib keeps a new value
// even when the card refuses it, so on a refusal what every channel held is
// put back.
int alsa_write_levels(snd_mixer_elem_t *elem, bool capture, const MixerLevels &levels)
{
    const int channels = alsa_channels(elem, capture);
    long min = 0, max = 0, before[MIXER_CHANNELS] = {}, raw[MIXER_CHANNELS] = {};
    int error = alsa_range(elem, capture, min, max);
    for (int channel = 0; channel < channels; channel++) {
        alsa_get_raw(elem, capture, channel, before[channel]);
        raw[channel] = alsa_raw_of(levels.level[channel], min, max);
    }
    for (int channel = 0; channel < channels && error == 0; channel++)
        error = alsa_set_raw(elem, capture, channel, raw[channel]);
    if (error < 0) {
        for (int channel = 0; channel < channels; channel++)
            alsa_set_raw(elem, capture, channel, before[channel]);
        return alsa_fail(error);
    }
    for (int channel = 0; channel < channels; channel++)
        alsa_remember(elem, channel, raw[channel], levels.level[channel]);
    return 0;
}

// Reads each channel of an element's level, noting the read's outcome for
// the report.
int alsa_read_levels(snd_mixer_elem_t *elem, bool capture, MixerRead read, MixerLevels &levels)
{
    long min = 0, max = 0;
    levels.count = alsa_channels(elem, capture);
    int error = alsa_range(elem, capture, min, max);
    for (int channel = 0; channel < levels.count && error == 0; channel++) {
        long raw = 0;
        error = alsa_get_raw(elem, capture, channel, raw);
        levels.level[channel] = alsa_level_of(elem, channel, raw, min, max);
    }
    errno = alsa_errno(error);
    mixer_log_read(read, error < 0);
    return error < 0 ? -1 : 0;
}

// True when the input's capture switch is on.
bool alsa_switch_on(const AlsaLayoutInput &input)
{
    snd_mixer_elem_t *elem = alsa_elem(input.elem);
    int on = 0;
    return elem != nullptr && asound->snd_mixer_selem_has_capture_switch(elem)
        && asound->snd_mixer_selem_get_capture_switch(elem, SND_MIXER_SCHN_FRONT_LEFT, &on) == 0 && on;
}

// Makes an input the card's only recording source; 0 or a negative errno.
// What a refused write left in alsa-lib's copy is put back.
int alsa_select(const AlsaLayoutInput &input)
{
    if (alsa.card.layout.source == SOURCE_ENUMERATION) {
        snd_mixer_elem_t *enumeration = alsa_elem(alsa.card.layout.enumeration);
        unsigned int before = 0;
        asound->snd_mixer_selem_get_enum_item(enumeration, SND_MIXER_SCHN_MONO, &before);
        const int error = asound->snd_mixer_selem_set_enum_item(enumeration, SND_MIXER_SCHN_MONO,
                                                                static_cast<unsigned int>(input.item));
        if (error < 0)
            asound->snd_mixer_selem_set_enum_item(enumeration, SND_MIXER_SCHN_MONO, before);
        return error;
    }
    if (alsa.card.layout.source == SOURCE_NONE)
        return 0;
    snd_mixer_elem_t *elem = alsa_elem(input.elem);
    const bool was_on = alsa_switch_on(input);
    const int error = asound->snd_mixer_selem_set_capture_switch_all(elem, 1);
    if (error < 0) {
        asound->snd_mixer_selem_set_capture_switch_all(elem, was_on);
        return error;
    }
    if (asound->snd_mixer_selem_has_capture_switch_exclusive(elem))
        return 0;
    for (const AlsaLayoutInput &other : alsa.card.layout.inputs)
        if (&other != &input && alsa_switch_on(other)
            && asound->snd_mixer_selem_set_capture_switch_all(alsa_elem(other.elem), 0) < 0)
            asound->snd_mixer_selem_set_capture_switch_all(alsa_elem(other.elem), 1);
    return 0;
}

// alsa-lib's own messages ("cannot find card") would go to standard error
// beside the daemon's; the reason reaches the daemon's message instead.
void alsa_quiet(const char *, int, const char *, int, const char *, ...)
{
}

// Describes an element for the layout choice.
AlsaElement alsa_describe(snd_mixer_elem_t *elem)
{
    AlsaElement described;
    described.name = asound->snd_mixer_selem_get_name(elem);
    described.index = asound->snd_mixer_selem_get_index(elem);
    described.playback_volume = asound->snd_mixer_selem_has_playback_volume(elem);
    described.capture_volume = asound->snd_mixer_selem_has_capture_volume(elem);
    described.common_volume = asound->snd_mixer_selem_has_common_volume(elem);
    described.capture_switch = asound->snd_mixer_selem_has_capture_switch(elem);
    described.capture_switch_exclusive =
        described.capture_switch && asound->snd_mixer_selem_has_capture_switch_exclusive(elem);
    described.enumerated = asound->snd_mixer_selem_is_enumerated(elem);
    const int items = described.enumerated ? asound->snd_mixer_selem_get_enum_items(elem) : 0;
    for (int i = 0; i < items; i++) {
        char item_name[64] = "";
        asound->snd_mixer_selem_get_enum_item_name(elem, static_cast<unsigned int>(i), sizeof item_name, item_name);
        described.items.emplace_back(item_name);
    }
    return described;
}

// The card's name as the control interface gives it, after its ALSA name.
std::string alsa_card_title(const std::string &name, snd_hctl_t *hctl)
{
    std::string title = "\"" + name + "\"";
    snd_ctl_card_info_t *info = nullptr;
    if (asound->snd_ctl_card_info_malloc(&info) < 0)
        return title;
    if (asound->snd_ctl_card_info(asound->snd_hctl_ctl(hctl), info) == 0)
        title += std::string(" (") + asound->snd_ctl_card_info_get_name(info) + ")";
    asound->snd_ctl_card_info_free(info);
    return title;
}

// Which card the control interface is: its number ("default" and "hw:0"
// are one card), also left in *number, or, for a card that has none (a
// plugin's), its id.
std::string alsa_card_identity(const std::string &name, snd_hctl_t *hctl, int *number)
{
    std::string identity = "ALSA card \"" + name + "\"";
    snd_ctl_card_info_t *info = nullptr;
    if (asound->snd_ctl_card_info_malloc(&info) < 0)
        return identity;
    if (asound->snd_ctl_card_info(asound->snd_hctl_ctl(hctl), info) == 0) {
        *number = asound->snd_ctl_card_info_get_card(info);
        identity = *number >= 0 ? "ALSA card " + std::to_string(*number)
                                : std::string("ALSA card id ") + asound->snd_ctl_card_info_get_id(info);
    }
    asound->snd_ctl_card_info_free(info);
    return identity;
}

// Opens a card and chooses its elements, saying which when asked to; the
// card, or a negative errno with the reason in failure.
int alsa_attach(const std::string &name, AlsaCard &card, std::string &failure, bool say)
{
    asound->snd_lib_error_set_handler(alsa_quiet);
    snd_mixer_t *opened = nullptr;
    snd_hctl_t *hctl = nullptr;
    int error = asound->snd_mixer_open(&opened, 0);
    card.mixer.reset(opened);
    // Non-blocking, so that taking in events never waits when there are none.
    if (error == 0 && (error = asound->snd_hctl_open(&hctl, name.c_str(), SND_CTL_NONBLOCK)) == 0
        && (error = asound->snd_mixer_attach_hctl(opened, hctl)) < 0)
        asound->snd_hctl_close(hctl);
    if (error == 0 && (error = asound->snd_mixer_selem_register(opened, nullptr, nullptr)) == 0)
        error = asound->snd_mixer_load(opened);
    if (error == 0) {
        for (snd_mixer_elem_t *elem = asound->snd_mixer_first_elem(opened); elem;
             elem = asound->snd_mixer_elem_next(elem)) {
            card.described.push_back(alsa_describe(elem));
            card.elems.push_back(elem);
        }
        card.layout = alsa_choose_layout(card.described);
        card.written.reserve(3 * MIXER_CHANNELS);
        card.identity = alsa_card_identity(name, hctl, &card.number);
        if (card.layout.volume < 0 && !card.layout.inputs[0].offered && !card.layout.inputs[1].offered)
            error = -ENODEV;
    }
    if (error < 0) {
        failure = "ALSA card \"" + name + "\": " +
                  (error == -ENODEV && !card.elems.empty() ? "no playback volume and no recording input"
                                                            : asound->snd_strerror(error));
        card = AlsaCard();
        return error;
    }
    if (say)
        log_say("mixer: ALSA card %s: %s", alsa_card_title(name, hctl).c_str(),
                  alsa_describe_layout(card.layout, card.described).c_str());
    return 0;
}

// The inputs the card offers, in list order.
std::vector<std::string> alsa_offered_ports(const AlsaCard &card)
{
    std::vector<std::string> ports;
    for (const AlsaLayoutInput &input : card.layout.inputs)
        if (input.offered)
            ports.emplace_back(input.port == PORT_MICROPHONE ? "microphone" : "line");
    return ports;
}

// A lost card refuses every operation the way the card itself would.
int alsa_refuse_lost()
{
    errno = ENODEV;
    return -1;
}

// Takes in the card's events, without waiting for any. A card whose events
// fail (unplugged) is lost: said once, until it answers again.
int alsa_handle_events()
{
    if (alsa.lost)
        return alsa_refuse_lost();
    const int handled = asound->snd_mixer_handle_events(alsa.card.mixer.get());
    if (handled < 0) {
        if (!alsa.loss_reported)
            log_say("mixer stopped reporting changes: %s", asound->snd_strerror(handled));
        alsa.loss_reported = true;
        alsa.lost = true;
        return alsa_fail(handled);
    }
    if (handled > 0) {
        alsa.loss_reported = false;
        alsa.changes_taken++;
    }
    return handled > 0 ? 1 : 0;
}

// Lists the inputs the card can record from; a lost card keeps the list it had.
int alsa_input_ports(std::vector<std::string> &names)
{
    names.insert(names.end(), alsa.input_ports.begin(), alsa.input_ports.end());
    return static_cast<int>(alsa.input_ports.size());
}

// The source the card records from now, so that another program's choice
// is seen: the enumeration's item, or the input whose capture switch is on
// (the daemon's choice first). Without a selector, the daemon's choice;
// while lost, the daemon's choice too.
int alsa_selected_input()
{
    alsa_handle_events();
    if (alsa.lost)
        return alsa.input_port;
    const AlsaLayout &layout = alsa.card.layout;
    if (layout.source == SOURCE_ENUMERATION) {
        unsigned int item = 0;
        const int error =
            asound->snd_mixer_selem_get_enum_item(alsa_elem(layout.enumeration), SND_MIXER_SCHN_MONO, &item);
        errno = alsa_errno(error);
        mixer_log_read(MIXER_READ_SOURCE, error < 0);
        if (error < 0)
            return alsa.input_port;
        for (const AlsaLayoutInput &input : layout.inputs)
            if (input.offered && input.item == static_cast<int>(item))
                return input.port;
        return 0;
    }
    if (layout.source == SOURCE_SWITCHES) {
        const AlsaLayoutInput *chosen = alsa_input(alsa.input_port);
        if (chosen != nullptr && chosen->offered && alsa_switch_on(*chosen))
            return chosen->port;
        for (const AlsaLayoutInput &input : layout.inputs)
            if (input.offered && alsa_switch_on(input))
                return input.port;
        return 0;
    }
    return alsa.input_port;
}

// Makes the given input the only recording source. An input the card
// cannot record from is refused: taking it would name a source the card
// does not have. A card without a selector records from every input, so
// the choice is only remembered.
int alsa_select_input(int port)
{
    if (alsa.lost)
        return alsa_refuse_lost();
    const AlsaLayoutInput *input = alsa_input(port);
    if (input == nullptr || !input->offered) {
        errno = ENODEV;
        return -1;
    }
    if (const int error = alsa_select(*input); error < 0)
        return alsa_fail(error);
    alsa.input_port = port;
    return 0;
}

// Sets the playback volume's channels; a card without one fails with ENODEV.
int alsa_set_volume(const MixerLevels &levels)
{
    if (alsa.lost)
        return alsa_refuse_lost();
    snd_mixer_elem_t *volume = alsa_elem(alsa.card.layout.volume);
    if (volume == nullptr) {
        errno = ENODEV;
        return -1;
    }
    return alsa_write_levels(volume, false, levels);
}

// Reads the playback volume's channels; a card without one fails (ENODEV),
// and so does a lost card (its loss was said).
int alsa_get_volume(MixerLevels &levels)
{
    alsa_handle_events();
    if (alsa.lost)
        return alsa_refuse_lost();
    snd_mixer_elem_t *volume = alsa_elem(alsa.card.layout.volume);
    if (volume == nullptr) {
        errno = ENODEV;  // no volume to read: 0 would say it is off
        return -1;
    }
    return alsa_read_levels(volume, false, MIXER_READ_VOLUME, levels);
}

// Sets the recording gain's channels of the input the card records from.
int alsa_set_gain(const MixerLevels &levels)
{
    if (alsa.lost)
        return alsa_refuse_lost();
    const AlsaLayoutInput *input = alsa_input(alsa_selected_input());
    if (alsa.lost)
        return alsa_refuse_lost();
    if (input == nullptr || input->gain < 0) {
        errno = ENODEV;
        return -1;
    }
    return alsa_write_levels(alsa_elem(input->gain), true, levels);
}

// Reads the recording gain's channels of the input the card records from;
// an input without a gain reads 0, no input at all fails, a lost card too.
int alsa_get_gain(MixerLevels &levels)
{
    const AlsaLayoutInput *input = alsa_input(alsa_selected_input());
    if (alsa.lost)
        return alsa_refuse_lost();
    if (input == nullptr) {
        errno = ENODEV;
        return -1;
    }
    if (input->gain < 0) {
        levels = MixerLevels{1, {0}};
        return 0;
    }
    return alsa_read_levels(alsa_elem(input->gain), true,
                            input->port == PORT_MICROPHONE ? MIXER_READ_MICROPHONE : MIXER_READ_LINE_IN, levels);
}

// The card's poll descriptors, for the event loop.
std::vector<int> alsa_event_fds()
{
    std::vector<int> fds;
    if (alsa.lost)
        return fds;
    const int count = asound->snd_mixer_poll_descriptors_count(alsa.card.mixer.get());
    if (count <= 0)
        return fds;
    std::vector<pollfd> polled(static_cast<size_t>(count));
    const int filled =
        asound->snd_mixer_poll_descriptors(alsa.card.mixer.get(), polled.data(), static_cast<unsigned int>(count));
    for (int i = 0; i < filled; i++)
        fds.push_back(polled[static_cast<size_t>(i)].fd);
    return fds;
}

// How many times events brought changes in.
unsigned alsa_changes_taken()
{
    return alsa.changes_taken;
}

// True while the card is lost and not yet opened again.
bool alsa_lost()
{
    return alsa.lost;
}

// Closes the lost card and opens it again: it may have been unplugged and
// plugged in again, or be another card by now. What the daemon selected and
// the port list stay. The choice line is said again only when an attempt
// had failed before, so that a card that opens but keeps failing does not
// fill the log once a second.
int alsa_reopen()
{
    if (!alsa.lost)
        return 0;
    alsa.card = AlsaCard();
    const bool say = alsa.unreachable;
    std::string failure;
    AlsaCard card;
    if (alsa_attach(alsa.name, card, failure, say) < 0) {
        alsa.unreachable = true;
        errno = ENODEV;
        return -1;
    }
    alsa.card = std::move(card);
    alsa.lost = false;
    alsa.unreachable = false;
    alsa.loss_reported = alsa.loss_reported && !say;
    return 1;
}

// The card as it was identified when it last opened.
std::string alsa_identity()
{
    return alsa.card.identity.empty() ? "ALSA card \"" + alsa.name + "\"" : alsa.card.identity;
}

// The card's control device, whose permissions say who may use the card;
// a plugin's card has none (ENOENT).
int alsa_file(struct stat *st)
{
    if (alsa.card.number < 0) {
        errno = ENOENT;
        return -1;
    }
    return stat(("/dev/snd/controlC" + std::to_string(alsa.card.number)).c_str(), st);
}

// Closes the card and forgets it: its name, the daemon's choice of input,
// its port list, its loss. alsa-lib stays loaded.
void alsa_close()
{
    alsa = AlsaMixer();
}

constexpr MixerEvents alsa_events = {
    alsa_event_fds,      // event_fds
    alsa_handle_events,  // handle_events
    alsa_changes_taken,  // changes_taken
    alsa_lost,           // lost
    alsa_reopen,         // reopen
};

constexpr MixerBackend alsa_backend = {
    alsa_input_ports,     // input_ports
    alsa_select_input,    // select_input
    alsa_selected_input,  // selected_input
    alsa_set_volume,      // set_volume
    alsa_get_volume,      // get_volume
    alsa_set_gain,        // set_gain
    alsa_get_gain,        // get_gain
    alsa_identity,        // identity
    alsa_file,            // file
    alsa_close,           // close
    &alsa_events,         // events: the card's poll descriptors, its loss and opening again
};

}  // namespace

// Loads alsa-lib, opens the card, chooses its elements and says which.
const MixerBackend *alsa_backend_open(const char *card, std::string &failure)
{
    std::string loader_failure;
    if (asound == nullptr && (asound = alsa_lib_load(loader_failure)) == nullptr) {
        failure = std::string("ALSA card \"") + card + "\": " + loader_failure;
        errno = ELIBACC;
        return nullptr;
    }
    AlsaCard opened;
    if (const int error = alsa_attach(card, opened, failure, true); error < 0) {
        errno = alsa_errno(error);
        return nullptr;
    }
    alsa = AlsaMixer();
    alsa.name = card;
    alsa.card = std::move(opened);
    alsa.input_ports = alsa_offered_ports(alsa.card);
    return &alsa_backend;
}
