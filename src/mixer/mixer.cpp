// The mixer's face (mixer.h): what every mixer shares, over the backend
// that opened. audio_open tries /dev/mixer (mixer_oss.cpp), then an ALSA
// card (mixer_alsa.cpp), and keeps the first that opens for the process's
// life; every other operation checks and clamps what it is given and hands
// it to that backend's table (mixer_backend.h).
#include "mixer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "mixer_backend.h"
#include "log.h"
#include "mixer_log.h"

namespace {

const MixerBackend *backend = nullptr;  // the mixer in use; nullptr until one opened

// What the face remembers once a mixer is open: the output port it names,
// and the input it last saw selected.
std::optional<MixerState> mixer_state;

std::string mixer_open_failure;  // why the last audio_open failed, for the operator

constexpr const char *MIXER_DEVICE = "/dev/mixer";

int clamp_level(int level)
{
    return level < 0 ? 0 : level > 100 ? 100 : level;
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

// Opens the mixer on first use; false, with errno as an unopened device
// gives it (EBADF), when there is none.
bool ensure_open()
{
    if (backend == nullptr && audio_open() < 0) {
        errno = EBADF;
        return false;
    }
    return true;
}

// Source first, so that the gain of 0 goes to the microphone. A setting
// the mixer does not take is said, since no caller asked for it.
void apply_startup_settings()
{
    mixer_state = MixerState{0, PORT_HEADPHONE};
    if (audio_set_port(PORT_MICROPHONE) < 0)
        log_say("mixer start-up: can't select the microphone: %s", std::strerror(errno));
    if (audio_set_gain(0) < 0)
        log_say("mixer start-up: can't set the recording gain to 0: %s", std::strerror(errno));
    if (audio_set_volume(30) < 0)
        log_say("mixer start-up: can't set the volume to 30: %s", std::strerror(errno));
}

// /dev/mixer is not usable: remembers why, with the remedy, and turns to
// the ALSA card named by NUV_AUDIOCTL_ALSA ("default" when unset; "none":
// no card). The card's backend, or nullptr with errno set and the reasons
// of both remembered.
const MixerBackend *open_alsa_instead(int error)
{
    mixer_open_failure = std::string(MIXER_DEVICE) + ": " + std::strerror(error) +
                         " (load the kernel's OSS mixer emulation, snd-mixer-oss, and run the daemon as a "
                         "user with read and write access to " + MIXER_DEVICE + ", usually a member of "
                         "the audio group)";
    const char *card = getenv("NUV_AUDIOCTL_ALSA");
    if (card == nullptr || *card == '\0')
        card = "default";
    if (strcmp(card, "none") != 0) {
        std::string alsa_failure;
        if (const MixerBackend *alsa = alsa_backend_open(card, alsa_failure))
            return alsa;
        mixer_open_failure += "; " + alsa_failure +
                              " (name a card that exists in NUV_AUDIOCTL_ALSA, such as hw:1; "
                              "/proc/asound/cards lists them)";
    }
    errno = error;
    return nullptr;
}

}  // namespace

// Opens /dev/mixer, or else an ALSA card, and applies the start-up
// settings; once one is open, nothing more. -1 when no mixer is usable,
// the reason in audio_open_failure.
int audio_open()
{
    return mixer_guarded(
        [] {
            if (backend != nullptr)
                return 0;
            const MixerBackend *opened = oss_backend_open();
            if (opened == nullptr && (opened = open_alsa_instead(errno)) == nullptr)
                return -1;
            backend = opened;
            apply_startup_settings();
            return 0;
        },
        -1);
}

// Why the last audio_open failed: the device, the system's reason, the remedy.
const char *audio_open_failure()
{
    return mixer_open_failure.c_str();
}

// Lists the input ports the mixer can record from: "line", then "microphone".
int audio_get_input_ports(std::vector<std::string> &names)
{
    return mixer_guarded([&] { return ensure_open() ? backend->input_ports(names) : -1; }, -1);
}

// The output side always offers the one port "line".
int audio_get_output_ports(std::vector<std::string> &names)
{
    return mixer_guarded(
        [&] {
            ensure_open();
            names.emplace_back("line");
            return 1;
        },
        -1);
}

// Makes the given input the only recording source; any other code than an
// input's fails with EINVAL.
int audio_set_port(int port)
{
    return mixer_guarded(
        [&] {
            if (!ensure_open())
                return -1;
            if (port != PORT_MICROPHONE && port != PORT_LINE_IN) {
                errno = EINVAL;
                return -1;
            }
            if (backend->select_input(port) < 0)
                return -1;
            mixer_state->input_port = port;
            return 0;
        },
        -1);
}

// The selected recording source, read from the device, since another
// program may change it; 0 (shown as "invalid") before the mixer opened and
// while none of the inputs, or more than one, records.
int audio_get_port()
{
    return mixer_guarded(
        [] {
            if (!ensure_open())
                return 0;
            mixer_state->input_port = backend->selected_input();
            return mixer_state->input_port;
        },
        0);
}

// The mixer has one output and no selector for it: the port asked for is
// only remembered, as the name the controller gave that output.
int audio_set_oport(int port)
{
    if (!ensure_open() || !mixer_state) {
        errno = ENODEV;
        return -1;
    }
    if (port != PORT_HEADPHONE && port != PORT_LINE_OUT) {
        errno = EINVAL;
        return -1;
    }
    mixer_state->output_port = port;
    return 0;
}

// The recorded output port; 0 (shown as "invalid") before the mixer opened.
int audio_get_oport()
{
    ensure_open();
    return mixer_state ? mixer_state->output_port : 0;
}

// Sets the playback volume, limited to 0..100.
int audio_set_volume(int level)
{
    return mixer_guarded([&] { return ensure_open() ? backend->set_volume(clamp_level(level)) : -1; }, -1);
}

// Reads the playback volume; a mixer without one reads -1 (ENODEV).
int audio_get_volume()
{
    return mixer_guarded([] { return ensure_open() ? backend->get_volume() : -1; }, -1);
}

// Sets the recording gain of the selected input, limited to 0..100.
int audio_set_gain(int level)
{
    return mixer_guarded([&] { return ensure_open() ? backend->set_gain(clamp_level(level)) : -1; }, -1);
}

// Reads the recording gain of the selected input; an input without a gain reads 0.
int audio_get_gain()
{
    return mixer_guarded([] { return ensure_open() ? backend->get_gain() : -1; }, -1);
}

// The open mixer's event descriptors; none before it opened.
std::vector<int> audio_event_fds()
{
    return mixer_guarded([] { return backend != nullptr ? backend->event_fds() : std::vector<int>(); },
                         std::vector<int>());
}

int audio_handle_events()
{
    return mixer_guarded([] { return backend != nullptr ? backend->handle_events() : 0; }, -1);
}

unsigned audio_changes_taken()
{
    return backend != nullptr ? backend->changes_taken() : 0;
}

bool audio_mixer_lost()
{
    return backend != nullptr && backend->lost();
}

int audio_reopen()
{
    return mixer_guarded([] { return backend != nullptr ? backend->reopen() : 0; }, -1);
}
