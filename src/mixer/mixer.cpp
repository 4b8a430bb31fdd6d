// The mixer device layer over the OSS mixer interface of /dev/mixer; when
// that does not open, every operation goes to an ALSA card (mixer_alsa.h).
#include "mixer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include "mixer_alsa.h"

int mixer_fd = -1;

namespace {

constexpr const char *MIXER_DEVICE = "/dev/mixer";

// Exists from the first successful open on; never reset.
std::optional<MixerState> mixer_state;

std::string mixer_open_failure;  // why the last audio_open failed, for the operator

// The same level on both channels.
int level_word(int level)
{
    return level | level << 8;
}

// The right channel of a level word read from the device.
int right_channel(int word)
{
    return (word >> 8) & 0xff;
}

int clamp_level(int level)
{
    return level < 0 ? 0 : level > 100 ? 100 : level;
}

// Prints the system error behind a prefix, as perror does, and keeps errno:
// the write traces report the device's errno after the operation fails, and
// glibc's perror leaves EINVAL behind when standard error is open for
// writing only (a log file or a pipe).
void report_system_error(const char *prefix)
{
    const int error = errno;
    perror(prefix);
    errno = error;
}

// Opens the device on first use; every operation but audio_open starts here.
void ensure_open()
{
    if (mixer_fd < 0 && !alsa_mixer_in_use())
        audio_open();
}

// The read requests that the publisher issues every second, and whether
// each failed the last time it was made.
struct ReadRequest {
    unsigned long request;
    bool failing;
};

ReadRequest read_requests[] = {
    {SOUND_MIXER_READ_DEVMASK, false}, {SOUND_MIXER_READ_RECSRC, false},
    {SOUND_MIXER_READ_PCM, false},     {SOUND_MIXER_READ_MIC, false},
    {SOUND_MIXER_READ_LINE, false},
};

// Notes the outcome of a read request; true when its failure is new and so
// worth a report. A request that keeps failing is reported once, not at
// every publication, and again once it has worked in between.
bool read_failure_is_new(unsigned long request, bool failed)
{
    for (ReadRequest &read : read_requests) {
        if (read.request != request)
            continue;
        const bool is_new = failed && !read.failing;
        read.failing = failed;
        return is_new;
    }
    return failed;
}

// Reads the channels the mixer has; a failure is reported and gives -1.
int read_devmask(int &mask)
{
    const bool failed = ioctl(mixer_fd, SOUND_MIXER_READ_DEVMASK, &mask) < 0;
    if (read_failure_is_new(SOUND_MIXER_READ_DEVMASK, failed)) {
        report_system_error("ioctl");
        fputs("error reading mixer capabilities\n", stderr);
    }
    return failed ? -1 : 0;
}

// The names of the input channels the device mask offers, in list order.
void input_names(int devmask, std::vector<std::string> &names)
{
    if (devmask & SOUND_MASK_LINE)
        names.emplace_back("line");
    if (devmask & SOUND_MASK_MIC)
        names.emplace_back("microphone");
}

// What the layer needs to know of one recording input.
struct InputChannel {
    int port;                   // PORT_MICROPHONE or PORT_LINE_IN
    int bit;                    // its bit in the device and record masks
    unsigned long read_level;   // the request that reads its level word
    unsigned long write_level;  // the request that writes it
    const char *read_failure;   // printed when reading its level fails
};

constexpr InputChannel input_channels[] = {
    {PORT_MICROPHONE, SOUND_MASK_MIC, SOUND_MIXER_READ_MIC, SOUND_MIXER_WRITE_MIC,
     "error getting volume for microphone\n"},
    {PORT_LINE_IN, SOUND_MASK_LINE, SOUND_MIXER_READ_LINE, SOUND_MIXER_WRITE_LINE,
     "error getting volume for line in\n"},
};

// The input with this port code, or nullptr for any other code.
const InputChannel *input_channel(int port)
{
    for (const InputChannel &input : input_channels)
        if (input.port == port)
            return &input;
    return nullptr;
}

// Writes a level to both channels; -1 with the device's errno when refused.
int write_level(unsigned long request, int level)
{
    int word = level_word(clamp_level(level));
    return ioctl(mixer_fd, request, &word) < 0 ? -1 : 0;
}

// Reads a level word and gives its right channel; a failure prints the
// channel's message (when it is new) and gives -1.
int read_level(unsigned long request, const char *failure)
{
    int word = 0;
    const bool failed = ioctl(mixer_fd, request, &word) < 0;
    if (read_failure_is_new(request, failed)) {
        const int error = errno;
        fputs(failure, stderr);
        errno = error;
    }
    return failed ? -1 : right_channel(word);
}

// The one input of ours that a recording source mask holds, or 0 when it
// holds none of them or both.
int input_of_recsrc(int recsrc)
{
    int port = 0;
    for (const InputChannel &input : input_channels) {
        if (!(recsrc & input.bit))
            continue;
        if (port != 0)
            return 0;
        port = input.port;
    }
    return port;
}

// The selected recording source as the device has it now: another program
// may have chosen it. A failed read keeps what was known.
int selected_input()
{
    int recsrc = 0;
    const bool failed = ioctl(mixer_fd, SOUND_MIXER_READ_RECSRC, &recsrc) < 0;
    if (read_failure_is_new(SOUND_MIXER_READ_RECSRC, failed))
        report_system_error("Reading recording source");
    if (!failed)
        mixer_state->input_port = input_of_recsrc(recsrc);
    return mixer_state->input_port;
}

// A refusal that is no failed system call still leaves a reason in errno,
// for the write traces to report.
int refuse(const char *diagnostic, int error)
{
    fputs(diagnostic, stderr);
    errno = error;
    return -1;
}

// Source first, so that the gain of 0 goes to the microphone.
int apply_startup_settings()
{
    mixer_state = MixerState{0, 0};
    audio_set_port(PORT_MICROPHONE);
    audio_set_oport(PORT_HEADPHONE);
    audio_set_gain(0);
    audio_set_volume(30);
    return 0;
}

// /dev/mixer is not usable: remembers why, with the remedy, and turns to
// the ALSA card named by NUV_AUDIOCTL_ALSA ("default" when unset; "none":
// no card). 0 when that card opened and took the start-up settings; -1
// with the reasons of both otherwise.
int open_failed(int error)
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
        if (alsa_mixer_open(card, alsa_failure) == 0)
            return apply_startup_settings();
        mixer_open_failure += "; " + alsa_failure +
                              " (name a card that exists in NUV_AUDIOCTL_ALSA, such as hw:1; "
                              "/proc/asound/cards lists them)";
    }
    errno = error;
    return -1;
}

}  // namespace

// Opens /dev/mixer, or else an ALSA card, and applies the start-up
// settings. A device that does not open, or opens but cannot tell what
// channels it has (ENXIO: no mixer behind the device node), is not used.
// -1 when no mixer is usable, the reason in audio_open_failure.
int audio_open()
{
    if (alsa_mixer_in_use())
        return 0;
    mixer_fd = open(MIXER_DEVICE, O_RDWR | O_CLOEXEC);
    if (mixer_fd < 0)
        return open_failed(errno);

    int devmask = 0;
    if (ioctl(mixer_fd, SOUND_MIXER_READ_DEVMASK, &devmask) < 0) {
        const int error = errno;
        close(mixer_fd);
        mixer_fd = -1;
        return open_failed(error);
    }
    return apply_startup_settings();
}

// Why the last audio_open failed: the device, the system's reason, the remedy.
const char *audio_open_failure()
{
    return mixer_open_failure.c_str();
}

// Lists the input ports the mixer has: "line", then "microphone".
int audio_get_input_ports(std::vector<std::string> &names)
{
    ensure_open();
    if (alsa_mixer_in_use())
        return alsa_get_input_ports(names);
    int devmask = 0;
    if (read_devmask(devmask) < 0)
        return -1;
    try {
        input_names(devmask, names);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        report_system_error("malloc");
        return -1;
    }
    return static_cast<int>(names.size());
}

// The output side always offers the one port "line".
int audio_get_output_ports(std::vector<std::string> &names)
{
    ensure_open();
    try {
        names.emplace_back("line");
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        report_system_error("malloc");
        return -1;
    }
    return 1;
}

// Makes the given input the only recording source.
int audio_set_port(int port)
{
    ensure_open();
    if (alsa_mixer_in_use())
        return alsa_set_port(port);
    int recmask = 0;
    if (ioctl(mixer_fd, SOUND_MIXER_READ_RECMASK, &recmask) < 0)
        return refuse("WARNING: Unable to read recording mask!\n", errno);

    const InputChannel *input = input_channel(port);
    if (input == nullptr) {
        fputs("audio_set_port: unknown port!\n", stderr);
        return 0;
    }
    // An input the device cannot record from is refused, not ignored: the
    // caller would otherwise take the old source for the new one.
    if (!(recmask & input->bit))
        return refuse("WARNING: Unable to select recording source!\n", ENODEV);

    int recsrc = input->bit;
    if (ioctl(mixer_fd, SOUND_MIXER_WRITE_RECSRC, &recsrc) < 0)
        return refuse("WARNING: Unable to select recording source!\n", errno);
    if (!(recsrc & input->bit))
        return refuse("WARNING: Unable to select recording source!\n", EIO);
    mixer_state->input_port = port;  // the device answered, so it is open
    return 0;
}

// The selected recording source, read from the device, since another
// program may change it; 0 (shown as "invalid") before the mixer opened and
// while none or more than one of the inputs records.
int audio_get_port()
{
    ensure_open();
    if (alsa_mixer_in_use())
        return alsa_get_port();
    return mixer_state ? selected_input() : 0;
}

// The mixer has one output and no selector for it: the port asked for is
// only remembered, as the name the controller gave that output.
int audio_set_oport(int port)
{
    ensure_open();
    if (!mixer_state) {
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

// Sets the playback (PCM) volume.
int audio_set_volume(int level)
{
    ensure_open();
    if (alsa_mixer_in_use())
        return alsa_set_volume(level);
    if (mixer_fd < 0)
        return -1;
    // Without the device mask the reason is the failed read; with it, the
    // missing channel.
    int devmask = 0;
    const int error = read_devmask(devmask) < 0 ? errno : ENODEV;
    if (!(devmask & SOUND_MASK_PCM))
        return refuse("error setting volume for output device\n", error);
    return write_level(SOUND_MIXER_WRITE_PCM, level);
}

// Reads the playback volume; a mixer without PCM channel reads 0, one
// whose channels cannot be told -1, as any failed read.
int audio_get_volume()
{
    ensure_open();
    if (alsa_mixer_in_use())
        return alsa_get_volume();
    if (mixer_fd < 0)
        return -1;
    int devmask = 0;
    if (read_devmask(devmask) < 0)
        return -1;
    if (!(devmask & SOUND_MASK_PCM))
        return 0;
    return read_level(SOUND_MIXER_READ_PCM, "error getting volume for output device\n");
}

// Sets the recording gain of the selected input.
int audio_set_gain(int level)
{
    ensure_open();
    if (alsa_mixer_in_use())
        return alsa_set_gain(level);
    if (mixer_fd < 0)
        return -1;
    int devmask = 0;
    if (read_devmask(devmask) < 0)
        return -1;
    // The device is only trusted with input gains when it has a line channel.
    if (!(devmask & SOUND_MASK_LINE))
        return refuse("error setting volume for input device: the mixer has no line channel\n",
                      ENODEV);

    // The source as the device has it now, so that the gain reaches the
    // input that records even when another program has just chosen it.
    const InputChannel *input = input_channel(mixer_state ? selected_input() : 0);
    if (input == nullptr)
        return refuse("error setting volume for input device: don't know which device to use\n",
                      ENODEV);
    return write_level(input->write_level, level);
}

// Reads the recording gain of the selected input; an input the mixer lacks reads 0.
int audio_get_gain()
{
    ensure_open();
    if (alsa_mixer_in_use())
        return alsa_get_gain();
    if (mixer_fd < 0)
        return -1;
    int devmask = 0;
    if (read_devmask(devmask) < 0)
        return -1;

    // The source the last look at the device found (audio_get_port and
    // audio_set_gain look): the publisher asks for the port first.
    const InputChannel *input = input_channel(mixer_state ? mixer_state->input_port : 0);
    if (input == nullptr)
        return -1;
    if (!(devmask & input->bit))
        return 0;
    return read_level(input->read_level, input->read_failure);
}

// The ALSA card's descriptors; /dev/mixer has none and is polled.
std::vector<int> audio_event_fds()
{
    return alsa_event_fds();
}

int audio_handle_events()
{
    return alsa_handle_events();
}

// Only an ALSA card reports changes; /dev/mixer's are seen by reading it.
unsigned audio_changes_taken()
{
    return alsa_changes_taken();
}

// Only an ALSA card can be lost; /dev/mixer stays open once it opened.
bool audio_mixer_lost()
{
    return alsa_mixer_lost();
}

int audio_reopen()
{
    return alsa_reopen();
}
