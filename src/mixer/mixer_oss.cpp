// The mixer's OSS backend: /dev/mixer and its ioctl requests. Levels go to
// the device as the OSS level word (left in bits 0-7, right in 8-15), and
// come back from it as its two channels.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "log.h"
#include "mixer.h"
#include "mixer_backend.h"
#include "mixer_log.h"

namespace {

// A descriptor, closed when its owner goes.
class OssDescriptor {
public:
    OssDescriptor() = default;
    explicit OssDescriptor(int fd) : fd_(fd) {}
    OssDescriptor(const OssDescriptor &) = delete;
    OssDescriptor &operator=(const OssDescriptor &) = delete;
    ~OssDescriptor() { reset(); }

    // Takes over another descriptor, closing the one held; errno stays.
    void reset(int fd = -1)
    {
        const int error = errno;
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
        errno = error;
    }
    // Gives the descriptor up to a new owner.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The open device and the source it was last seen recording from.
struct OssMixer {
    OssDescriptor fd;    // the device; owned here
    int input_port = 0;  // the input that records (the microphone when both do), 0 for none
    std::string path;    // the path it was opened by
};

OssMixer oss;

// What the layer needs to know of one recording input.
struct InputChannel {
    int port;                   // PORT_MICROPHONE or PORT_LINE_IN
    int bit;                    // its bit in the device and record masks
    unsigned long read_level;   // the request that reads its level word
    unsigned long write_level;  // the request that writes it
    MixerRead read;             // how a failing read of it is reported
};

constexpr InputChannel input_channels[] = {
    {PORT_MICROPHONE, SOUND_MASK_MIC, SOUND_MIXER_READ_MIC, SOUND_MIXER_WRITE_MIC, MIXER_READ_MICROPHONE},
    {PORT_LINE_IN, SOUND_MASK_LINE, SOUND_MIXER_READ_LINE, SOUND_MIXER_WRITE_LINE, MIXER_READ_LINE_IN},
};

// The input with this port code, or nullptr for any other code.
const InputChannel *input_channel(int port)
{
    for (const InputChannel &input : input_channels)
        if (input.port == port)
            return &input;
    return nullptr;
}

// Issues a request that reads or writes one int; 0, or -1 with errno.
int oss_request(unsigned long request, int &value)
{
    return ioctl(oss.fd.get(), request, &value) < 0 ? -1 : 0;
}

// Reads the device mask; a read made to watch the device reports its failure.
int oss_devmask(int &mask, bool watching)
{
    const int result = oss_request(SOUND_MIXER_READ_DEVMASK, mask);
    if (watching)
        mixer_log_read(MIXER_READ_CAPABILITIES, result < 0);
    return result;
}

// The input of ours that a recording source mask holds, or 0 when it holds
// none of them. When another program makes both record, the first in the
// daemon's order (the microphone) is the port, as on an ALSA card whose
// capture switches are both on: its gains still go somewhere known.
int input_of_recsrc(int recsrc)
{
    for (const InputChannel &input : input_channels)
        if (recsrc & input.bit)
            return input.port;
    return 0;
}

// The source as the device has it now: another program may have chosen it.
// A failed read keeps what was known.
int oss_look_at_source(bool watching)
{
    int recsrc = 0;
    const int result = oss_request(SOUND_MIXER_READ_RECSRC, recsrc);
    if (watching)
        mixer_log_read(MIXER_READ_SOURCE, result < 0);
    if (result == 0)
        oss.input_port = input_of_recsrc(recsrc);
    return oss.input_port;
}

// Writes a level word: the left channel's level in bits 0-7, the right's in 8-15.
int oss_write_level(unsigned long request, const MixerLevels &levels)
{
    int word = levels.level[0] | levels.level[1] << 8;
    return oss_request(request, word);
}

// Reads a level word into its two channels, reporting a failure.
int oss_read_level(unsigned long request, MixerRead read, MixerLevels &levels)
{
    int word = 0;
    const int result = oss_request(request, word);
    mixer_log_read(read, result < 0);
    if (result < 0)
        return -1;
    levels.count = 2;
    levels.level[0] = word & 0xff;
    levels.level[1] = (word >> 8) & 0xff;
    return 0;
}

// Lists "line", then "microphone", as the device mask has them.
int oss_input_ports(std::vector<std::string> &names)
{
    int devmask = 0;
    if (oss_devmask(devmask, false) < 0)
        return -1;
    const size_t before = names.size();
    if (devmask & SOUND_MASK_LINE)
        names.emplace_back("line");
    if (devmask & SOUND_MASK_MIC)
        names.emplace_back("microphone");
    return static_cast<int>(names.size() - before);
}

// Makes the input the only recording source. An input the device cannot
// record from is refused, not ignored: the caller would otherwise take the
// old source for the new one.
int oss_select_input(int port)
{
    const InputChannel *input = input_channel(port);
    int recmask = 0;
    if (oss_request(SOUND_MIXER_READ_RECMASK, recmask) < 0)
        return -1;
    if (!(recmask & input->bit)) {
        errno = ENODEV;
        return -1;
    }
    int recsrc = input->bit;
    if (oss_request(SOUND_MIXER_WRITE_RECSRC, recsrc) < 0)
        return -1;
    if (!(recsrc & input->bit)) {
        errno = EIO;
        return -1;
    }
    oss.input_port = port;
    return 0;
}

// The source the device records from, read again.
int oss_selected_input()
{
    return oss_look_at_source(true);
}

// Sets the playback (PCM) volume; a device without a PCM channel fails with ENODEV.
int oss_set_volume(const MixerLevels &levels)
{
    int devmask = 0;
    if (oss_devmask(devmask, false) < 0)
        return -1;
    if (!(devmask & SOUND_MASK_PCM)) {
        errno = ENODEV;
        return -1;
    }
    return oss_write_level(SOUND_MIXER_WRITE_PCM, levels);
}

// Reads the playback volume. A device without a PCM channel, or whose
// device mask cannot be read, fails: 0 would say the volume is off.
int oss_get_volume(MixerLevels &levels)
{
    int devmask = 0;
    if (oss_devmask(devmask, true) < 0)
        return -1;
    if (!(devmask & SOUND_MASK_PCM)) {
        errno = ENODEV;  // no volume to read: 0 would say it is off
        return -1;
    }
    return oss_read_level(SOUND_MIXER_READ_PCM, MIXER_READ_VOLUME, levels);
}

// Sets the recording gain of the input that records now, read from the
// device, so that the gain reaches it even when another program has just
// chosen it. The device is only trusted with input gains when it has a
// line channel.
int oss_set_gain(const MixerLevels &levels)
{
    int devmask = 0;
    if (oss_devmask(devmask, false) < 0)
        return -1;
    const InputChannel *input = (devmask & SOUND_MASK_LINE) ? input_channel(oss_look_at_source(false)) : nullptr;
    if (input == nullptr) {
        errno = ENODEV;
        return -1;
    }
    return oss_write_level(input->write_level, levels);
}

// Reads the recording gain of the input the last look at the source found
// (the publisher asks for the port first); an input the mixer lacks reads 0.
int oss_get_gain(MixerLevels &levels)
{
    int devmask = 0;
    if (oss_devmask(devmask, true) < 0)
        return -1;
    const InputChannel *input = input_channel(oss.input_port);
    if (input == nullptr) {
        errno = ENODEV;
        return -1;
    }
    if (!(devmask & input->bit)) {
        levels = MixerLevels{2, {0, 0}};
        return 0;
    }
    return oss_read_level(input->read_level, input->read, levels);
}

// The device number of the node opened, so that every name of it (a
// link, a second node) is the same mixer; a stand-in that is no device
// node is told by its file.
std::string oss_identity()
{
    struct stat st;
    if (fstat(oss.fd.get(), &st) < 0)
        return "OSS mixer " + oss.path;
    if (S_ISCHR(st.st_mode))
        return "OSS mixer " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    return "OSS mixer file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The device node opened (or the file that stands for it), whose
// permissions say who may use the mixer.
int oss_file(struct stat *st)
{
    return fstat(oss.fd.get(), st);
}

// Closes the device; the source seen last and the path go with it.
void oss_close()
{
    oss.fd.reset();
    oss.input_port = 0;
    oss.path.clear();
}

constexpr MixerBackend oss_backend = {
    oss_input_ports,     // input_ports
    oss_select_input,    // select_input
    oss_selected_input,  // selected_input
    oss_set_volume,      // set_volume
    oss_get_volume,      // get_volume
    oss_set_gain,        // set_gain
    oss_get_gain,        // get_gain
    oss_identity,        // identity
    oss_file,            // file
    oss_close,           // close
    // events: none. Its changes are seen by reading it, and once open it
    // stays open (a device that stops answering fails each request on the
    // same descriptor until it answers again).
    nullptr,
};

// What the daemon uses of a device with this device mask, worded as a
// card's start-up line is: the volume channel, the inputs, and how the
// one that records is chosen.
std::string oss_describe(int devmask)
{
    std::string inputs;
    if (devmask & SOUND_MASK_LINE)
        inputs = "\"line\"";
    if (devmask & SOUND_MASK_MIC)
        inputs += inputs.empty() ? "\"mic\"" : " \"mic\"";
    return std::string("volume ") + ((devmask & SOUND_MASK_PCM) ? "\"pcm\"" : "none") + ", inputs " +
           (inputs.empty() ? "none" : inputs) + ", chosen with the recording source";
}

}  // namespace

// What a file of this mode is, for a path that names no mixer device.
const char *file_kind(mode_t mode)
{
    return S_ISDIR(mode) ? "a directory" : S_ISFIFO(mode) ? "a FIFO" : S_ISREG(mode) ? "a regular file"
         : S_ISSOCK(mode) ? "a socket" : S_ISBLK(mode) ? "a block device" : "no device";
}

// A device that does not open, or opens but cannot tell what channels it
// has (ENXIO: no mixer behind the device node), is not used. A path that
// is there and no character device is not even opened (a FIFO's open
// would wake its writer): the failure says what it is. One that opens is
// named, with what is used of it, as a card is.
const MixerBackend *oss_backend_open(const char *path, std::string &failure)
{
    const std::string named = path;
    struct stat status;
    if (stat(path, &status) == 0 && !S_ISCHR(status.st_mode)) {
        failure = named + ": " + file_kind(status.st_mode) + ", not a mixer device";
        errno = ENOTTY;
        return nullptr;
    }
    OssDescriptor opened(open(path, O_RDWR | O_CLOEXEC | O_NOCTTY));
    int devmask = 0;
    if (opened.get() < 0) {
        failure = named + ": " + std::strerror(errno);
        return nullptr;
    }
    if (ioctl(opened.get(), SOUND_MIXER_READ_DEVMASK, &devmask) < 0) {
        const int error = errno;
        failure = named + ": " + std::strerror(error);
        if (error != ENOTTY && error != EINVAL)
            return nullptr;
        // A device of another kind, which knows no mixer request.
        failure = named + ": a character device that is no mixer (" + std::strerror(error) + ")";
        errno = ENOTTY;
        return nullptr;
    }
    oss.fd.reset(opened.release());
    oss.input_port = 0;
    oss.path = path;
    log_say("mixer: OSS mixer \"%s\": %s", path, oss_describe(devmask).c_str());
    return &oss_backend;
}
