// The mixer's face (mixer.h): what every mixer shares, over the backend
// that opened. mixer_open tries an OSS device, /dev/mixer unless the command
// line names another (mixer_oss.cpp), then an ALSA card (mixer_alsa.cpp),
// and keeps the first that opens for the process's life (tests start over
// with mixer_reset); every other operation checks and clamps what it is
// given and hands it to that backend's table (mixer_backend.h), and to its
// events where it has them. Nothing but mixer_open opens a mixer.
#include "mixer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "mixer_backend.h"
#include "log.h"
#include "mixer_log.h"

namespace {

// What the face holds: the mixer in use and what is known of it.
struct MixerFace {
    const MixerBackend *backend = nullptr;  // the mixer in use; nullptr until one opened
    int output_port = PORT_HEADPHONE;       // the name the controller gave the one output
    bool startup_applied = false;           // the start-up settings were written once
    std::string open_failure;               // why the last mixer_open failed, for the operator
};

MixerFace face;

constexpr const char *MIXER_DEVICE = "/dev/mixer";

// The same level on every channel: what a "set" writes.
MixerLevels level_on_every_channel(long level)
{
    MixerLevels levels;
    levels.count = MIXER_CHANNELS;
    std::fill(std::begin(levels.level), std::end(levels.level), protocol_level(level));
    return levels;
}

// The level a control's channels are read as: the right one, as OSS mixer
// programs show it, or a mono control's only one.
int read_level(const MixerLevels &levels)
{
    return levels.level[levels.count > 1 ? 1 : 0];
}

// Reads a level through a backend's read, as one number.
int get_level(int (*get)(MixerLevels &))
{
    MixerLevels levels;
    return get(levels) < 0 ? -1 : read_level(levels);
}

// Moves every channel of a level by the step, each kept within 0..100 on
// its own, as a mixer program's relative change does: a balance another
// program set stays, until a channel reaches an end. The device is read,
// not a remembered level, so that steps sent at once all count.
int step_level(int (*get)(MixerLevels &), int (*set)(const MixerLevels &), long step)
{
    MixerLevels levels;
    if (get(levels) < 0)
        return -1;
    // Beyond a whole range, a step reaches an end wherever it starts.
    const long bounded = step < -100 ? -100 : step > 100 ? 100 : step;
    for (int i = 0; i < levels.count; i++)
        levels.level[i] = protocol_level(levels.level[i] + bounded);
    return set(levels);
}

// Runs an operation's body so that no exception leaves it: the callers are
// Tcl callbacks, and a C++ exception must not unwind through the
// interpreter's C frames. Running out of memory fails the operation.
template <typename Body>
auto mixer_guarded(Body body, decltype(body()) on_failure) noexcept -> decltype(body())
{
    try {
        return body();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
    } catch (...) {
        errno = EIO;
    }
    return on_failure;
}

// The mixer in use, or nullptr with errno ENODEV while none is open: an
// operation never opens one, since start-up decides which mixer it is.
const MixerBackend *open_backend()
{
    if (face.backend == nullptr)
        errno = ENODEV;
    return face.backend;
}

// Runs a device operation on the mixer in use, guarded; -1 (ENODEV) when
// none is open.
template <typename Operation>
int with_mixer(Operation operation) noexcept
{
    return mixer_guarded(
        [&] {
            const MixerBackend *mixer = open_backend();
            return mixer != nullptr ? operation(*mixer) : -1;
        },
        -1);
}

// The events of the mixer in use; nullptr while none is open, or for a
// mixer that has none.
const MixerEvents *mixer_events()
{
    return face.backend != nullptr ? face.backend->events : nullptr;
}

// Why a start-up setting was refused, in words an operator can act on: an
// input or volume the mixer lacks is named (ENODEV or EINVAL would say only
// that something is missing); any other reason is the device's.
std::string startup_reason(int error, const char *missing)
{
    return error == ENODEV || error == EINVAL ? missing : std::strerror(error);
}

// What the recording gain lacks: an input that records, or a gain on it.
const char *missing_gain()
{
    switch (mixer_get_port()) {
    case PORT_MICROPHONE:
        return "the microphone has no recording gain on this mixer";
    case PORT_LINE_IN:
        return "the line input has no recording gain on this mixer";
    default:
        return "no input records, so there is no recording gain";
    }
}

// Source first, so that the gain goes to the input that records. A setting
// the mixer does not take is said, since no caller asked for it. Asked to
// keep the levels, the daemon writes nothing: it starts from what the mixer
// holds.
void apply_startup_settings(const MixerStart &start, bool keep_levels)
{
    face.output_port = PORT_HEADPHONE;
    if (keep_levels)
        return;
    const char *input = start.input_port == PORT_LINE_IN ? "line input" : "microphone";
    if (mixer_set_port(start.input_port) < 0)
        log_say("mixer start-up: can't select the %s: %s", input,
                startup_reason(errno, start.input_port == PORT_LINE_IN
                                          ? "the mixer has no line input it can record from"
                                          : "the mixer has no microphone it can record from")
                    .c_str());
    if (mixer_set_gain(start.input_gain) < 0) {
        const int error = errno;  // before missing_gain() reads the source
        log_say("mixer start-up: can't set the recording gain to %d: %s", start.input_gain,
                startup_reason(error, missing_gain()).c_str());
    }
    if (mixer_set_oport(start.output_port) < 0)
        log_say("mixer start-up: can't select the output port: %s", std::strerror(errno));
    if (mixer_set_volume(start.volume) < 0)
        log_say("mixer start-up: can't set the volume to %d: %s", start.volume,
                startup_reason(errno, "the mixer has no playback volume").c_str());
}

// The mixers to try, in order: an OSS device, then an ALSA card; "" for none.
struct MixerChoice {
    std::string device;  // the OSS device's path
    std::string card;    // the ALSA card's name
};

// What the command line names is the whole choice: a device alone, a card
// alone, or both (the device first). Named neither, the daemon takes
// /dev/mixer, then the card of NUV_AUDIOCTL_ALSA ("default" when unset).
// "none" as the card means no card, as it always meant in the variable.
MixerChoice mixer_choice(const MixerOptions &options)
{
    MixerChoice choice{options.oss_device, options.alsa_card};
    if (choice.device.empty() && choice.card.empty()) {
        const char *card = getenv("NUV_AUDIOCTL_ALSA");
        choice.card = card != nullptr && *card != '\0' ? card : "default";
    }
    if (choice.card == "none") {
        choice.card.clear();
        if (choice.device.empty())
            choice.device = MIXER_DEVICE;
    } else if (choice.device.empty() && options.alsa_card.empty()) {
        choice.device = MIXER_DEVICE;
    }
    return choice;
}

// Whether an open failed for want of permission to use the device.
bool permission_failure(int error)
{
    return error == EACCES || error == EPERM;
}

// What the operator can do about the failures, in one clause: permission
// first, since loading a module or naming another card does not mend it;
// a path that is no mixer device wants another path, not a module.
std::string open_remedy(const MixerChoice &choice, bool permission, int device_error)
{
    if (permission)
        return "the daemon's user may not use the mixer: make it a member of the audio group";
    std::string remedy;
    if (!choice.device.empty())
        remedy = device_error == ENOTTY ? "name an OSS mixer device, such as /dev/mixer, with --mixer"
                                        : "load the kernel's OSS mixer emulation, snd-mixer-oss";
    if (!choice.card.empty())
        remedy += std::string(remedy.empty() ? "" : ", or ") +
                  "name a card that exists with --alsa-card; /proc/asound/cards lists them";
    return remedy;
}

// Tries the chosen mixers in order; the backend that opened, or nullptr
// with errno set and the reason for each, with the remedy, remembered.
const MixerBackend *open_choice(const MixerChoice &choice)
{
    std::string failures;
    bool permission = false;
    int error = ENODEV;
    int device_error = 0;
    if (!choice.device.empty()) {
        if (const MixerBackend *oss = oss_backend_open(choice.device.c_str(), failures))
            return oss;
        error = device_error = errno;
        permission = permission_failure(error);
    }
    if (!choice.card.empty()) {
        std::string alsa_failure;
        if (const MixerBackend *alsa = alsa_backend_open(choice.card.c_str(), alsa_failure))
            return alsa;
        error = errno;
        permission = permission || permission_failure(error);
        failures += (failures.empty() ? "" : "; ") + alsa_failure;
    }
    face.open_failure = failures + " (" + open_remedy(choice, permission, device_error) + ")";
    errno = error;
    return nullptr;
}

}  // namespace

// Opens the chosen mixer; once one is open, nothing more. -1 when no mixer
// is usable, the reason in mixer_open_failure.
int mixer_open_device(const MixerOptions &options) noexcept
{
    return mixer_guarded(
        [&] {
            if (face.backend != nullptr)
                return 0;
            const MixerBackend *opened = open_choice(mixer_choice(options));
            if (opened == nullptr)
                return -1;
            face.backend = opened;
            return 0;
        },
        -1);
}

// Opens the mixer when it is not open yet and, unless told to keep the
// levels, applies the fixed start-up settings once.
int mixer_open(const MixerOptions &options) noexcept
{
    if (mixer_open_device(options) < 0)
        return -1;
    mixer_apply_start(MixerStart(), options.keep_levels);
    return 0;
}

// Writes a start's settings, once, to the mixer that is open.
void mixer_apply_start(const MixerStart &start, bool keep_levels) noexcept
{
    if (face.backend == nullptr || face.startup_applied)
        return;
    face.startup_applied = true;
    mixer_guarded(
        [&] {
            apply_startup_settings(start, keep_levels);
            return 0;
        },
        -1);
}

// Closes what is open through its backend and starts the face over.
void mixer_reset() noexcept
{
    if (face.backend != nullptr)
        face.backend->close();
    face = MixerFace();
    mixer_log_reset();
}

// Which mixer is open, for one copy per mixer.
std::string mixer_identity() noexcept
{
    return mixer_guarded([] { return face.backend == nullptr ? std::string() : face.backend->identity(); },
                         std::string());
}

// The open mixer's file, for the judgement of who may hold its claim.
int mixer_file(struct stat *st) noexcept
{
    return with_mixer([&](const MixerBackend &mixer) { return mixer.file(st); });
}

// Why the last mixer_open failed: the device, the system's reason, the remedy.
const char *mixer_open_failure() noexcept
{
    return face.open_failure.c_str();
}

// Lists the input ports the mixer can record from: "line", then "microphone".
int mixer_get_input_ports(std::vector<std::string> &names) noexcept
{
    return with_mixer([&](const MixerBackend &mixer) { return mixer.input_ports(names); });
}

// The output side always offers the one port "line".
int mixer_get_output_ports(std::vector<std::string> &names) noexcept
{
    return with_mixer([&](const MixerBackend &) {
        names.emplace_back("line");
        return 1;
    });
}

// Makes the given input the only recording source; any other code than an
// input's fails with EINVAL.
int mixer_set_port(int port) noexcept
{
    return with_mixer([&](const MixerBackend &mixer) {
        if (port != PORT_MICROPHONE && port != PORT_LINE_IN) {
            errno = EINVAL;
            return -1;
        }
        return mixer.select_input(port);
    });
}

// The selected recording source, read from the device, since another
// program may change it; 0 (shown as "invalid") while no mixer is open and
// while none of the inputs, or more than one, records.
int mixer_get_port() noexcept
{
    return mixer_guarded(
        [] {
            const MixerBackend *mixer = open_backend();
            return mixer != nullptr ? mixer->selected_input() : 0;
        },
        0);
}

// The mixer has one output and no selector for it: the port asked for is
// only remembered, as the name the controller gave that output.
int mixer_set_oport(int port) noexcept
{
    return with_mixer([&](const MixerBackend &) {
        if (port != PORT_HEADPHONE && port != PORT_LINE_OUT) {
            errno = EINVAL;
            return -1;
        }
        face.output_port = port;
        return 0;
    });
}

// The recorded output port; 0 (shown as "invalid") while no mixer is open.
int mixer_get_oport() noexcept
{
    return face.backend != nullptr ? face.output_port : 0;
}

// Sets the playback volume, limited to 0..100, on every channel alike.
int mixer_set_volume(int level) noexcept
{
    return with_mixer([&](const MixerBackend &mixer) { return mixer.set_volume(level_on_every_channel(level)); });
}

// Reads the playback volume; a mixer without one reads -1 (ENODEV).
int mixer_get_volume() noexcept
{
    return with_mixer([](const MixerBackend &mixer) { return get_level(mixer.get_volume); });
}

// Moves each channel of the playback volume by the step.
int mixer_step_volume(long step) noexcept
{
    return with_mixer([&](const MixerBackend &mixer) { return step_level(mixer.get_volume, mixer.set_volume, step); });
}

// Sets the recording gain of the selected input, limited to 0..100, on
// every channel alike.
int mixer_set_gain(int level) noexcept
{
    return with_mixer([&](const MixerBackend &mixer) { return mixer.set_gain(level_on_every_channel(level)); });
}

// Reads the recording gain of the selected input; an input without a gain reads 0.
int mixer_get_gain() noexcept
{
    return with_mixer([](const MixerBackend &mixer) { return get_level(mixer.get_gain); });
}

// Moves each channel of the selected input's gain by the step. The source
// is looked at first: another program may have chosen it since the last
// look, and the level read must be that of the input the write goes to.
int mixer_step_gain(long step) noexcept
{
    return with_mixer([&](const MixerBackend &mixer) {
        mixer.selected_input();
        return step_level(mixer.get_gain, mixer.set_gain, step);
    });
}

// The open mixer's event descriptors; none before it opened, or for a
// mixer without events.
std::vector<int> mixer_event_fds() noexcept
{
    const MixerEvents *events = mixer_events();
    return mixer_guarded([&] { return events != nullptr ? events->event_fds() : std::vector<int>(); },
                         std::vector<int>());
}

// A mixer without events has nothing to take in.
int mixer_handle_events() noexcept
{
    const MixerEvents *events = mixer_events();
    return mixer_guarded([&] { return events != nullptr ? events->handle_events() : 0; }, -1);
}

// A mixer without events takes no changes in: it is only read.
unsigned mixer_changes_taken() noexcept
{
    const MixerEvents *events = mixer_events();
    return events != nullptr ? events->changes_taken() : 0;
}

// A mixer without events is never lost: it stays open once open.
bool mixer_lost() noexcept
{
    const MixerEvents *events = mixer_events();
    return events != nullptr && events->lost();
}

// A mixer that is never lost has nothing to open again.
int mixer_reopen() noexcept
{
    const MixerEvents *events = mixer_events();
    return mixer_guarded([&] { return events != nullptr ? events->reopen() : 0; }, -1);
}
