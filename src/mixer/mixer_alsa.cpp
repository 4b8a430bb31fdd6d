// The mixer layer over an ALSA card, through alsa-lib's simple mixer.
//
// Which element stands for what is chosen once, at open, from the names the
// card gives its elements (see alsa_choose_elements). Levels are mapped
// linearly over each element's raw range; the level last written is
// remembered with the raw value it became, so that it reads back the same
// on an element with fewer than 101 steps.
#include "mixer_alsa.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mixer.h"

namespace {

// How the card chooses what it records.
enum AlsaSourceKind {
    SOURCE_ENUMERATION,  // an enumerated element whose items name the inputs
    SOURCE_SWITCHES,     // a capture switch on each input (exclusive ones included)
    SOURCE_NONE,         // nothing to choose: every input records
};

// One recording input of the card; the card has it when it has an element
// or an enumeration item for it.
struct AlsaInput {
    int port;                // PORT_LINE_IN or PORT_MICROPHONE
    snd_mixer_elem_t *elem;  // its capture element, nullptr when the card has none
    int item;                // its item in the source enumeration, -1 without one
    snd_mixer_elem_t *gain;  // the element its gain is set on: its own or "Capture"; nullptr: none
};

// A level written, and the raw value it became.
struct AlsaWritten {
    snd_mixer_elem_t *elem;  // the element written
    long raw;                // the raw value written (all channels alike)
    int level;               // the level 0..100 it stood for
};

// The open card and the elements chosen at open; owned by this file.
struct AlsaMixer {
    std::string card;                      // the card's name; "" until a card opened
    snd_mixer_t *mixer = nullptr;          // the simple mixer, nullptr until open and while lost
    snd_mixer_elem_t *volume = nullptr;    // playback volume, nullptr when none
    AlsaInput inputs[2] = {{PORT_LINE_IN, nullptr, -1, nullptr}, {PORT_MICROPHONE, nullptr, -1, nullptr}};  // list order
    AlsaSourceKind source = SOURCE_NONE;   // how the source is chosen
    snd_mixer_elem_t *enumeration = nullptr;  // the source enumeration (SOURCE_ENUMERATION)
    int input_port = 0;                    // the source the daemon selected last, 0 before
    std::vector<AlsaWritten> written;      // the last level written per element
    std::vector<std::string> input_ports;  // the port list as the card last had it
    bool lost = false;                     // the card stopped answering: no operation reaches it
                                           // until alsa_reopen opens it again
    bool unreachable = false;              // since it was lost, an attempt to open it again failed
    bool loss_reported = false;            // its loss was said and it has not answered since
};

AlsaMixer alsa;
unsigned changes_taken = 0;  // batches of value changes taken in, over every opening of the card

// The playback elements tried for the volume, in order of preference; a
// USB headset or speaker may have neither of the first two, only one of the last.
constexpr const char *volume_names[] = {"PCM", "Master", "Speaker", "Headphone"};
// The enumerations that choose the recording source.
constexpr const char *source_names[] = {"Capture Source", "Input Source"};
// The capture volume of whatever input records, on cards whose inputs have none.
constexpr const char *CAPTURE_NAME = "Capture";

// Keeps errno for the callers' reports and prints the error as perror does.
void alsa_report(const char *prefix, int error)
{
    fprintf(stderr, "%s: %s\n", prefix, snd_strerror(error));
    errno = error < 0 ? -error : error;
}

// The element with exactly this name, or nullptr.
snd_mixer_elem_t *alsa_find(const char *name)
{
    for (snd_mixer_elem_t *elem = snd_mixer_first_elem(alsa.mixer); elem; elem = snd_mixer_elem_next(elem))
        if (strcmp(snd_mixer_selem_get_name(elem), name) == 0 && snd_mixer_selem_get_index(elem) == 0)
            return elem;
    return nullptr;
}

// True when an element has a capture volume of its own. A common volume
// ("Mic Boost Volume", which alsa-lib counts as playback and capture alike)
// is an amplifier ahead of an input, a few steps wide: it is not the input's
// recording gain.
bool alsa_has_capture_gain(snd_mixer_elem_t *elem)
{
    return snd_mixer_selem_has_capture_volume(elem) && !snd_mixer_selem_has_common_volume(elem);
}

// True when an element can stand for a recording input: a capture switch or
// a capture volume of its own. A boost is not an input: taken for one, it
// would get the recording gain, and the start-up gain of 0 would silence it.
bool alsa_is_input(snd_mixer_elem_t *elem)
{
    return alsa_has_capture_gain(elem) || snd_mixer_selem_has_capture_switch(elem);
}

// The input element for a word: the element named exactly so, else the
// first capture element whose name holds it ("Front Mic", "Line In").
snd_mixer_elem_t *alsa_find_input(const char *word)
{
    snd_mixer_elem_t *exact = alsa_find(word);
    if (exact != nullptr && alsa_is_input(exact))
        return exact;
    for (snd_mixer_elem_t *elem = snd_mixer_first_elem(alsa.mixer); elem; elem = snd_mixer_elem_next(elem))
        if (strstr(snd_mixer_selem_get_name(elem), word) != nullptr && alsa_is_input(elem))
            return elem;
    return nullptr;
}

// True when the card has the input.
bool alsa_present(const AlsaInput &input)
{
    return input.elem != nullptr || input.item >= 0;
}

// The input an enumeration item's name stands for: the input whose element
// has that very name, or without an element whose word it is (exact), or the
// one whose word the name holds; or nullptr. An HDA codec without a "Mic"
// capture element may list "Front Mic" before "Mic": the microphone is "Mic".
AlsaInput *alsa_input_for_item(const char *item_name, bool exact)
{
    for (AlsaInput &input : alsa.inputs) {
        const char *word = input.port == PORT_MICROPHONE ? "Mic" : "Line";
        const char *own = input.elem != nullptr ? snd_mixer_selem_get_name(input.elem) : word;
        if (exact ? strcmp(item_name, own) == 0 : strstr(item_name, word) != nullptr)
            return &input;
    }
    return nullptr;
}

// Numbers the inputs' items in an enumeration: items named like an input's
// element first ("Mic" before "Front Mic"), then items that hold its word.
void alsa_number_items(snd_mixer_elem_t *elem)
{
    const int items = snd_mixer_selem_get_enum_items(elem);
    for (bool exact : {true, false})
        for (int i = 0; i < items; i++) {
            char item_name[64];
            if (snd_mixer_selem_get_enum_item_name(elem, i, sizeof item_name, item_name) < 0)
                continue;
            AlsaInput *input = alsa_input_for_item(item_name, exact);
            if (input != nullptr && input->item < 0)
                input->item = i;
        }
}

// Finds a source enumeration and numbers the inputs' items; false without one.
bool alsa_choose_enumeration()
{
    for (const char *name : source_names) {
        snd_mixer_elem_t *elem = alsa_find(name);
        if (elem == nullptr || !snd_mixer_selem_is_enumerated(elem))
            continue;
        alsa_number_items(elem);
        alsa.enumeration = elem;
        return true;
    }
    return false;
}

// Decides once which element stands for what.
void alsa_choose_elements()
{
    for (const char *name : volume_names) {
        snd_mixer_elem_t *elem = alsa_find(name);
        if (elem != nullptr && snd_mixer_selem_has_playback_volume(elem)) {
            alsa.volume = elem;
            break;
        }
    }
    for (AlsaInput &input : alsa.inputs)
        input.elem = alsa_find_input(input.port == PORT_MICROPHONE ? "Mic" : "Line");
    if (alsa_choose_enumeration())
        alsa.source = SOURCE_ENUMERATION;
    else
        for (const AlsaInput &input : alsa.inputs)
            if (input.elem != nullptr && snd_mixer_selem_has_capture_switch(input.elem))
                alsa.source = SOURCE_SWITCHES;
    snd_mixer_elem_t *capture = alsa_find(CAPTURE_NAME);
    if (capture != nullptr && !snd_mixer_selem_has_capture_volume(capture))
        capture = nullptr;
    for (AlsaInput &input : alsa.inputs)
        if (alsa_present(input))
            input.gain = input.elem != nullptr && alsa_has_capture_gain(input.elem) ? input.elem : capture;
}

// An element's name in quotes, or "none".
std::string alsa_quoted(snd_mixer_elem_t *elem)
{
    return elem == nullptr ? "none" : std::string("\"") + snd_mixer_selem_get_name(elem) + "\"";
}

// An input's name in quotes: its element's, or its enumeration item's.
std::string alsa_input_name(const AlsaInput &input)
{
    char item_name[64] = "";
    if (input.elem == nullptr)
        snd_mixer_selem_get_enum_item_name(alsa.enumeration, input.item, sizeof item_name, item_name);
    return input.elem != nullptr ? alsa_quoted(input.elem) : std::string("\"") + item_name + "\"";
}

// How the inputs' capture switches choose: alone, or one at a time.
const char *alsa_switches_kind()
{
    for (const AlsaInput &input : alsa.inputs)
        if (input.elem != nullptr && snd_mixer_selem_has_capture_switch_exclusive(input.elem))
            return "exclusive capture switches";
    return "capture switches";
}

// The one start-up line that says which card and elements the daemon uses.
void alsa_announce_choice(const char *card, snd_hctl_t *hctl)
{
    std::string card_name = card;
    snd_ctl_card_info_t *info;
    snd_ctl_card_info_alloca(&info);
    if (snd_ctl_card_info(snd_hctl_ctl(hctl), info) == 0)
        card_name = std::string(card) + "\" (" + snd_ctl_card_info_get_name(info) + ")";
    else
        card_name += "\"";
    std::string inputs;
    snd_mixer_elem_t *shared_gain = nullptr;
    for (const AlsaInput &input : alsa.inputs) {
        if (!alsa_present(input))
            continue;
        inputs += (inputs.empty() ? "" : " ") + alsa_input_name(input);
        if (input.gain != nullptr && input.gain != input.elem)
            shared_gain = input.gain;
    }
    if (shared_gain != nullptr)
        inputs += ", gain " + alsa_quoted(shared_gain);
    const std::string source = alsa.source == SOURCE_ENUMERATION ? alsa_quoted(alsa.enumeration)
                               : alsa.source == SOURCE_SWITCHES  ? alsa_switches_kind()
                                                                 : "none, every input records";
    fprintf(stderr, "nuv_audioctl: mixer: ALSA card \"%s: volume %s, inputs %s, source %s\n", card_name.c_str(),
            alsa_quoted(alsa.volume).c_str(), inputs.empty() ? "none" : inputs.c_str(), source.c_str());
}

// The input of a port code, or nullptr.
AlsaInput *alsa_input(int port)
{
    for (AlsaInput &input : alsa.inputs)
        if (input.port == port)
            return &input;
    return nullptr;
}

// The level a raw value stands for: the one written, when the element
// still holds what it became; else the nearest level on the range.
int alsa_level_of(snd_mixer_elem_t *elem, long raw, long min, long max)
{
    for (const AlsaWritten &written : alsa.written)
        if (written.elem == elem && written.raw == raw)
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

// Remembers what a level became, for alsa_level_of.
void alsa_remember(snd_mixer_elem_t *elem, long raw, int level)
{
    for (AlsaWritten &written : alsa.written)
        if (written.elem == elem) {
            written = {elem, raw, level};
            return;
        }
    alsa.written.push_back({elem, raw, level});
}

// A level limited to 0..100.
int clamp_level(int level)
{
    return level < 0 ? 0 : level > 100 ? 100 : level;
}

// The channel a level is read from: the right one, as on the OSS mixer,
// or the only one of a mono element.
snd_mixer_selem_channel_id_t alsa_read_channel(snd_mixer_elem_t *elem, bool capture)
{
    const bool right = capture ? snd_mixer_selem_has_capture_channel(elem, SND_MIXER_SCHN_FRONT_RIGHT)
                               : snd_mixer_selem_has_playback_channel(elem, SND_MIXER_SCHN_FRONT_RIGHT);
    return right ? SND_MIXER_SCHN_FRONT_RIGHT : SND_MIXER_SCHN_FRONT_LEFT;
}

// The front channels' raw values an element holds, or sets them; for
// putting back what a refused write left in alsa-lib's copy.
void alsa_front_channels(snd_mixer_elem_t *elem, bool capture, long values[2], bool set)
{
    const snd_mixer_selem_channel_id_t channels[2] = {SND_MIXER_SCHN_FRONT_LEFT, SND_MIXER_SCHN_FRONT_RIGHT};
    for (int i = 0; i < 2; i++) {
        if (set && capture)
            snd_mixer_selem_set_capture_volume(elem, channels[i], values[i]);
        else if (set)
            snd_mixer_selem_set_playback_volume(elem, channels[i], values[i]);
        else if (capture)
            snd_mixer_selem_get_capture_volume(elem, channels[i], &values[i]);
        else
            snd_mixer_selem_get_playback_volume(elem, channels[i], &values[i]);
    }
}

// Writes a level to every channel of an element; 0, or -1 reported. alsa-lib
// keeps the new value even when the card refuses it, so the old one is put back.
int alsa_write_level(snd_mixer_elem_t *elem, bool capture, int level)
{
    level = clamp_level(level);
    long min = 0, max = 0, before[2] = {0, 0};
    int error = capture ? snd_mixer_selem_get_capture_volume_range(elem, &min, &max)
                        : snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
    const long raw = alsa_raw_of(level, min, max);
    alsa_front_channels(elem, capture, before, false);
    if (error == 0)
        error = capture ? snd_mixer_selem_set_capture_volume_all(elem, raw)
                        : snd_mixer_selem_set_playback_volume_all(elem, raw);
    if (error < 0) {
        alsa_report("Setting volume", error);
        alsa_front_channels(elem, capture, before, true);
        errno = -error;
        return -1;
    }
    alsa_remember(elem, raw, level);
    return 0;
}

// Reads an element's level; -1 with the given message when it cannot.
int alsa_read_level(snd_mixer_elem_t *elem, bool capture, const char *failure)
{
    long min = 0, max = 0, raw = 0;
    const snd_mixer_selem_channel_id_t channel = alsa_read_channel(elem, capture);
    int error = capture ? snd_mixer_selem_get_capture_volume_range(elem, &min, &max)
                        : snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
    if (error == 0)
        error = capture ? snd_mixer_selem_get_capture_volume(elem, channel, &raw)
                        : snd_mixer_selem_get_playback_volume(elem, channel, &raw);
    if (error < 0) {
        fputs(failure, stderr);
        errno = -error;
        return -1;
    }
    return alsa_level_of(elem, raw, min, max);
}

// True when the input's capture switch is on.
bool alsa_switch_on(const AlsaInput &input)
{
    int on = 0;
    return input.elem != nullptr && snd_mixer_selem_has_capture_switch(input.elem)
        && snd_mixer_selem_get_capture_switch(input.elem, SND_MIXER_SCHN_FRONT_LEFT, &on) == 0 && on;
}

// Makes an input the card's only recording source; 0 or a negative errno.
// What a refused write left in alsa-lib's copy is put back.
int alsa_select(const AlsaInput &input)
{
    if (alsa.source == SOURCE_ENUMERATION) {
        unsigned int before = 0;
        snd_mixer_selem_get_enum_item(alsa.enumeration, SND_MIXER_SCHN_MONO, &before);
        const int error = snd_mixer_selem_set_enum_item(alsa.enumeration, SND_MIXER_SCHN_MONO, input.item);
        if (error < 0)
            snd_mixer_selem_set_enum_item(alsa.enumeration, SND_MIXER_SCHN_MONO, before);
        return error;
    }
    if (alsa.source == SOURCE_NONE)
        return 0;
    const bool was_on = alsa_switch_on(input);
    int error = snd_mixer_selem_set_capture_switch_all(input.elem, 1);
    if (error < 0) {
        snd_mixer_selem_set_capture_switch_all(input.elem, was_on);
        return error;
    }
    if (snd_mixer_selem_has_capture_switch_exclusive(input.elem))
        return 0;
    for (const AlsaInput &other : alsa.inputs)
        if (&other != &input && alsa_switch_on(other) && snd_mixer_selem_set_capture_switch_all(other.elem, 0) < 0)
            snd_mixer_selem_set_capture_switch_all(other.elem, 1);
    return 0;
}

// True when the card can make this input its source.
bool alsa_selectable(const AlsaInput &input)
{
    switch (alsa.source) {
    case SOURCE_ENUMERATION:
        return input.item >= 0;
    case SOURCE_SWITCHES:
        return input.elem != nullptr && snd_mixer_selem_has_capture_switch(input.elem);
    case SOURCE_NONE:
        return input.elem != nullptr;
    }
    return false;
}

// alsa-lib's own messages ("cannot find card") would go to standard error
// beside the daemon's; the reason reaches the daemon's message instead.
void alsa_quiet(const char *, int, const char *, int, const char *, ...)
{
}

// Opens a card into alsa and chooses its elements, saying which when asked
// to; 0, or a negative errno with the reason in failure, alsa then holding
// no card.
int alsa_attach(const char *card, std::string &failure, bool say)
{
    snd_hctl_t *hctl = nullptr;
    snd_lib_error_set_handler(alsa_quiet);
    // Non-blocking, so that taking in events never waits when there are none.
    int error = snd_mixer_open(&alsa.mixer, 0);
    if (error == 0 && (error = snd_hctl_open(&hctl, card, SND_CTL_NONBLOCK)) == 0
        && (error = snd_mixer_attach_hctl(alsa.mixer, hctl)) < 0)
        snd_hctl_close(hctl);
    if (error == 0 && (error = snd_mixer_selem_register(alsa.mixer, nullptr, nullptr)) == 0)
        error = snd_mixer_load(alsa.mixer);
    if (error == 0) {
        alsa_choose_elements();
        if (alsa.volume == nullptr && !alsa_present(alsa.inputs[0]) && !alsa_present(alsa.inputs[1]))
            error = -ENODEV;
    }
    if (error < 0) {
        failure = std::string("ALSA card \"") + card + "\": "
                + (error == -ENODEV && alsa.mixer != nullptr && snd_mixer_get_count(alsa.mixer) > 0
                       ? "no playback volume and no recording input"
                       : snd_strerror(error));
        if (alsa.mixer != nullptr)
            snd_mixer_close(alsa.mixer);
        alsa = AlsaMixer();
        return error;
    }
    for (const AlsaInput &input : alsa.inputs)
        if (alsa_present(input))
            alsa.input_ports.emplace_back(input.port == PORT_MICROPHONE ? "microphone" : "line");
    alsa.card = card;
    if (say)
        alsa_announce_choice(card, hctl);
    return 0;
}

// A lost card refuses every operation the way the card itself would.
int alsa_refuse_lost()
{
    errno = ENODEV;
    return -1;
}

}  // namespace

// Opens the card, chooses its elements and says which.
int alsa_mixer_open(const char *card, std::string &failure)
{
    const int error = alsa_attach(card, failure, true);
    if (error < 0) {
        errno = -error;
        return -1;
    }
    return 0;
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
    AlsaMixer kept;
    kept.card = alsa.card;
    kept.input_port = alsa.input_port;
    kept.input_ports = alsa.input_ports;
    kept.loss_reported = alsa.loss_reported;
    const bool say = alsa.unreachable;
    if (alsa.mixer != nullptr)
        snd_mixer_close(alsa.mixer);
    alsa = AlsaMixer();
    std::string failure;
    if (alsa_attach(kept.card.c_str(), failure, say) < 0) {
        alsa = kept;
        alsa.lost = true;
        alsa.unreachable = true;
        errno = ENODEV;
        return -1;
    }
    alsa.input_port = kept.input_port;
    alsa.loss_reported = kept.loss_reported && !say;
    return 1;
}

// True once a card opened, lost or not.
bool alsa_mixer_in_use()
{
    return !alsa.card.empty();
}

// True while the card is lost and not yet opened again.
bool alsa_mixer_lost()
{
    return alsa.lost;
}

// Lists "line", then "microphone", for the inputs the card has; a lost
// card keeps the list it had.
int alsa_get_input_ports(std::vector<std::string> &names)
{
    try {
        names.insert(names.end(), alsa.input_ports.begin(), alsa.input_ports.end());
    } catch (const std::bad_alloc &) {
        alsa_report("malloc", -ENOMEM);
        return -1;
    }
    return static_cast<int>(alsa.input_ports.size());
}

// Makes the given input the only recording source. A card without a
// selector records from every input, so the choice is only remembered.
int alsa_set_port(int port)
{
    if (alsa.lost) {
        fputs("WARNING: Unable to select recording source!\n", stderr);
        return alsa_refuse_lost();
    }
    AlsaInput *input = alsa_input(port);
    if (input == nullptr) {
        fputs("audio_set_port: unknown port!\n", stderr);
        return 0;
    }
    if (!alsa_selectable(*input))
        return 0;
    if (const int error = alsa_select(*input); error < 0) {
        fputs("WARNING: Unable to select recording source!\n", stderr);
        errno = -error;
        return -1;
    }
    alsa.input_port = port;
    return 0;
}

// The source the card records from now, so that another program's choice
// is seen: the enumeration's item, or the input whose capture switch is on
// (the daemon's choice first). Without a selector, the daemon's choice.
int alsa_get_port()
{
    alsa_handle_events();
    if (alsa.lost)
        return alsa.input_port;
    if (alsa.source == SOURCE_ENUMERATION) {
        unsigned int item = 0;
        if (snd_mixer_selem_get_enum_item(alsa.enumeration, SND_MIXER_SCHN_MONO, &item) < 0)
            return alsa.input_port;
        for (const AlsaInput &input : alsa.inputs)
            if (input.item >= 0 && input.item == static_cast<int>(item))
                return input.port;
        return 0;
    }
    if (alsa.source == SOURCE_SWITCHES) {
        const AlsaInput *chosen = alsa_input(alsa.input_port);
        if (chosen != nullptr && alsa_switch_on(*chosen))
            return chosen->port;
        for (const AlsaInput &input : alsa.inputs)
            if (alsa_switch_on(input))
                return input.port;
        return 0;
    }
    return alsa.input_port;
}

// Sets the playback volume; a card without one says so and fails.
int alsa_set_volume(int level)
{
    if (alsa.lost) {
        alsa_report("Setting volume", -ENODEV);
        return -1;
    }
    if (alsa.volume == nullptr) {
        fputs("error setting volume for output device\n", stderr);
        errno = ENODEV;
        return -1;
    }
    return alsa_write_level(alsa.volume, false, level);
}

// Reads the playback volume; a card without one reads 0, a lost card -1
// (its loss was said).
int alsa_get_volume()
{
    alsa_handle_events();
    if (alsa.lost)
        return alsa_refuse_lost();
    if (alsa.volume == nullptr)
        return 0;
    return alsa_read_level(alsa.volume, false, "error getting volume for output device\n");
}

// Sets the recording gain of the input the card records from.
int alsa_set_gain(int level)
{
    if (alsa.lost) {
        alsa_report("Setting volume", -ENODEV);
        return -1;
    }
    const AlsaInput *input = alsa_input(alsa_get_port());
    if (input == nullptr) {
        fputs("error setting volume for input device: don't know which device to use\n", stderr);
        errno = ENODEV;
        return -1;
    }
    if (input->gain == nullptr) {
        errno = ENODEV;
        return -1;
    }
    return alsa_write_level(input->gain, true, level);
}

// Reads the recording gain of the input the card records from; an input
// without a gain reads 0, no input at all -1, a lost card -1.
int alsa_get_gain()
{
    const AlsaInput *input = alsa_input(alsa_get_port());
    if (alsa.lost)
        return alsa_refuse_lost();
    if (input == nullptr)
        return -1;
    if (input->gain == nullptr)
        return 0;
    return alsa_read_level(input->gain, true,
                           input->port == PORT_MICROPHONE ? "error getting volume for microphone\n"
                                                          : "error getting volume for line in\n");
}

// The card's poll descriptors, for the event loop.
std::vector<int> alsa_event_fds()
{
    std::vector<int> fds;
    if (alsa.mixer == nullptr || alsa.lost)
        return fds;
    const int count = snd_mixer_poll_descriptors_count(alsa.mixer);
    if (count <= 0)
        return fds;
    std::vector<pollfd> polled(static_cast<size_t>(count));
    const int filled = snd_mixer_poll_descriptors(alsa.mixer, polled.data(), static_cast<unsigned int>(count));
    for (int i = 0; i < filled; i++)
        fds.push_back(polled[static_cast<size_t>(i)].fd);
    return fds;
}

// Takes in the card's events, without waiting for any. A card whose events
// fail (unplugged) is lost: said once, until it answers again.
int alsa_handle_events()
{
    if (alsa.lost)
        return alsa_refuse_lost();
    if (alsa.mixer == nullptr)
        return 0;
    const int handled = snd_mixer_handle_events(alsa.mixer);
    if (handled < 0) {
        if (!alsa.loss_reported)
            fprintf(stderr, "nuv_audioctl: mixer stopped reporting changes: %s\n", snd_strerror(handled));
        alsa.loss_reported = true;
        alsa.lost = true;
        errno = -handled;
        return -1;
    }
    if (handled > 0) {
        alsa.loss_reported = false;
        changes_taken++;
    }
    return handled > 0 ? 1 : 0;
}

// How many times events brought changes in.
unsigned alsa_changes_taken()
{
    return changes_taken;
}
