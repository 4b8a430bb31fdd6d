// The simulated OSS mixer: preloaded (LD_PRELOAD), it makes "/dev/mixer"
// open as an emulated mixer whose state lives in the file named by
// NUV_MIXER_SIM, and serves the SOUND_MIXER_* requests on the descriptor it
// handed out. Every other path and descriptor goes to the C library untouched.
//
// The descriptor handed out is a real one (/dev/null), so that descriptor
// numbers and close behave as with the device. Each request sees the state
// file as it is at that moment (read again only when it changed, see
// sim_cache.h); a request that changes the state replaces the file under the
// writers' lock. NUV_MIXER_SIM_LOG, when set, names a file that gets one line
// per request served.
#include "sim_cache.h"
#include "sim_state.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

namespace {

constexpr const char *SIM_DEVICE_PATH = "/dev/mixer";
constexpr int SIM_FD_MAX = 65536;  // descriptors the emulated device can be handed out on

using open_fn = int (*)(const char *, int, ...);
using open_2_fn = int (*)(const char *, int);
using openat_fn = int (*)(int, const char *, int, ...);
using openat_2_fn = int (*)(int, const char *, int);
using access_fn = int (*)(const char *, int);
using faccessat_fn = int (*)(int, const char *, int, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using close_fn = int (*)(int);

// Which descriptors are the emulated device: set by open, cleared by close.
std::atomic<unsigned char> sim_fds[SIM_FD_MAX];

// OSS channel names, as in the SOUND_MIXER_<NAME> constants, by channel number.
constexpr const char *sim_channel_names[SOUND_MIXER_NRDEVICES] = {
    "VOLUME", "BASS", "TREBLE", "SYNTH", "PCM", "SPEAKER", "LINE", "MIC", "CD",
    "IMIX", "ALTPCM", "RECLEV", "IGAIN", "OGAIN", "LINE1", "LINE2", "LINE3",
    "DIGITAL1", "DIGITAL2", "DIGITAL3", "PHONEIN", "PHONEOUT", "VIDEO", "RADIO", "MONITOR"};

// A mixer request taken apart.
struct sim_request {
    char name[SIM_REQUEST_NAME_MAX];  // OSS name without SOUND_MIXER_, or the number in hex
    bool known;                       // an int-sized mixer read or write
    bool write;                       // MIXER_WRITE (the int goes in and comes back)
    unsigned nr;                      // channel number or one of the SOUND_MIXER_* specials
};

// The next definition of a C library entry, the one this library stands in front of.
template <typename Fn>
Fn sim_next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The state file in use, or nullptr when the simulator is off.
const char *sim_state_path()
{
    const char *path = getenv("NUV_MIXER_SIM");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// Whether an open of this path is the emulated device; the path is absolute,
// so an openat folder does not matter.
bool sim_is_device(const char *path)
{
    return path != nullptr && strcmp(path, SIM_DEVICE_PATH) == 0 && sim_state_path() != nullptr;
}

// Whether a descriptor is one the emulated device was handed out on.
bool sim_is_device_fd(int fd)
{
    return fd >= 0 && fd < SIM_FD_MAX && sim_fds[fd].load(std::memory_order_relaxed) != 0;
}

// A descriptor the C library handed out is, from now on, not the device.
int sim_forget_fd(int fd)
{
    if (fd >= 0 && fd < SIM_FD_MAX)
        sim_fds[fd].store(0, std::memory_order_relaxed);
    return fd;
}

// Appends one line to the request log, when there is one; keeps errno.
void sim_log(const char *format, ...)
{
    const char *path = getenv("NUV_MIXER_SIM_LOG");
    if (path == nullptr || *path == '\0')
        return;
    int saved = errno;
    char line[128];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (len < 0 || len > static_cast<int>(sizeof line) - 2)
        len = static_cast<int>(sizeof line) - 2;
    line[len++] = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, static_cast<size_t>(len));
        (void)ignored;  // a log that cannot be written must not change the request's outcome
        close(fd);
    }
    errno = saved;
}

// Logs a failed request and returns -1 with errno set.
int sim_fail(const char *name, int error)
{
    char number[16];
    sim_log("%s fail %s", name, sim_errno_name(error, number, sizeof number));
    errno = error;
    return -1;
}

// Opens the emulated device: a /dev/null descriptor, or the configured failure.
int sim_open(int flags)
{
    sim_state state;
    if (sim_cache_load(sim_state_path(), state) < 0)
        return sim_fail("OPEN", errno);
    if (state.open_errno != 0)
        return sim_fail("OPEN", state.open_errno);
    int fd = open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return sim_fail("OPEN", errno);
    if (fd >= SIM_FD_MAX) {
        close(fd);
        return sim_fail("OPEN", EMFILE);
    }
    sim_fds[fd].store(1, std::memory_order_relaxed);
    sim_log("OPEN");
    return fd;
}

// Answers an access check of the emulated device: there unless open would fail.
int sim_access()
{
    sim_state state;
    if (sim_cache_load(sim_state_path(), state) < 0)
        return -1;
    if (state.open_errno != 0) {
        errno = state.open_errno;
        return -1;
    }
    return 0;
}

// Names the special (non-channel) mixer numbers; nullptr for others.
const char *sim_special_name(unsigned nr)
{
    switch (nr) {
    case SOUND_MIXER_RECSRC: return "RECSRC";
    case SOUND_MIXER_DEVMASK: return "DEVMASK";
    case SOUND_MIXER_RECMASK: return "RECMASK";
    case SOUND_MIXER_CAPS: return "CAPS";
    case SOUND_MIXER_STEREODEVS: return "STEREODEVS";
    case SOUND_MIXER_OUTSRC: return "OUTSRC";
    case SOUND_MIXER_OUTMASK: return "OUTMASK";
    default: return nullptr;
    }
}

// "READ_PCM" and the like: built by hand, as every request of the daemon
// names itself and snprintf costs more than the rest of a cached read.
void sim_request_name(char (&name)[SIM_REQUEST_NAME_MAX], const char *direction, const char *object)
{
    const size_t direction_length = strlen(direction);
    const size_t object_length = strnlen(object, SIM_REQUEST_NAME_MAX - 1 - direction_length);
    memcpy(name, direction, direction_length);
    memcpy(name + direction_length, object, object_length);
    name[direction_length + object_length] = '\0';
}

// Takes a request number apart into its OSS name and direction.
sim_request sim_request_decode(unsigned long request)
{
    sim_request decoded{};
    decoded.nr = _IOC_NR(request);
    bool is_int_mixer = _IOC_TYPE(request) == 'M' && _IOC_SIZE(request) == sizeof(int);
    unsigned dir = _IOC_DIR(request);
    decoded.write = dir == (_IOC_READ | _IOC_WRITE);
    const char *object = decoded.nr < SOUND_MIXER_NRDEVICES ? sim_channel_names[decoded.nr]
                                                             : sim_special_name(decoded.nr);
    decoded.known = is_int_mixer && (dir == _IOC_READ || decoded.write) && object != nullptr;
    if (decoded.known)
        sim_request_name(decoded.name, decoded.write ? "WRITE_" : "READ_", object);
    else
        snprintf(decoded.name, sizeof decoded.name, "0x%lx", request);
    return decoded;
}

// The stored level word of a channel the emulator models, or nullptr.
int *sim_level_slot(sim_state &state, unsigned nr)
{
    switch (nr) {
    case SOUND_MIXER_PCM: return &state.pcm;
    case SOUND_MIXER_MIC: return &state.mic;
    case SOUND_MIXER_LINE: return &state.line;
    default: return nullptr;
    }
}

// Serves a read request from the state; returns 0 or an errno.
int sim_serve_read(sim_state &state, unsigned nr, int &value)
{
    switch (nr) {
    case SOUND_MIXER_DEVMASK: value = state.devmask; return 0;
    case SOUND_MIXER_RECMASK: value = state.recmask; return 0;
    case SOUND_MIXER_RECSRC: value = state.recsrc; return 0;
    case SOUND_MIXER_STEREODEVS: value = state.devmask; return 0;  // every channel is stereo
    case SOUND_MIXER_CAPS: value = 0; return 0;  // several sources may record at once
    }
    int *level = sim_level_slot(state, nr);
    if (level == nullptr || (state.devmask & (1 << nr)) == 0)
        return EINVAL;
    value = *level;
    return 0;
}

// Serves a write request on the state; value comes in and goes back as stored.
int sim_serve_write(sim_state &state, unsigned nr, int &value)
{
    if (nr == SOUND_MIXER_RECSRC) {
        state.recsrc = value & state.recmask;
        value = state.recsrc;
        return 0;
    }
    int *level = sim_level_slot(state, nr);
    if (level == nullptr || (state.devmask & (1 << nr)) == 0)
        return EINVAL;
    *level = sim_level_clamp(value & 0xffff);
    value = *level;
    return 0;
}

// Serves a write request: read-modify-write of the state file under its lock.
int sim_write_request(const char *path, const sim_request &request, int *arg)
{
    int in = *arg;
    if (sim_cache_lock(path) < 0)
        return sim_fail(request.name, errno);
    sim_state state;
    int error = sim_cache_load(path, state) < 0 ? errno : sim_state_fault(state, request.name);
    int value = in;
    if (error == 0) {
        sim_state before = state;
        error = sim_serve_write(state, request.nr, value);
        if (error == 0 && memcmp(&before, &state, sizeof state) != 0 && sim_cache_store(path, state) < 0)
            error = errno;
    }
    sim_cache_unlock();
    if (error != 0)
        return sim_fail(request.name, error);
    *arg = value;
    sim_log("%s 0x%x", request.name, static_cast<unsigned>(in));
    return 0;
}

// Serves a read request from a fresh read of the state file.
int sim_read_request(const char *path, const sim_request &request, int *arg)
{
    sim_state state;
    int value = 0;
    int error = sim_cache_load(path, state) < 0 ? errno : sim_state_fault(state, request.name);
    if (error == 0)
        error = sim_serve_read(state, request.nr, value);
    if (error != 0)
        return sim_fail(request.name, error);
    *arg = value;
    sim_log("%s 0x%x", request.name, static_cast<unsigned>(value));
    return 0;
}

// Serves one ioctl on the emulated device.
int sim_ioctl(unsigned long request, void *arg)
{
    sim_request decoded = sim_request_decode(request);
    if (!decoded.known)
        return sim_fail(decoded.name, EINVAL);
    const char *path = sim_state_path();
    if (path == nullptr)
        return sim_fail(decoded.name, ENODEV);  // the simulator was switched off under an open device
    if (arg == nullptr)
        return sim_fail(decoded.name, EFAULT);
    int *value = static_cast<int *>(arg);
    return decoded.write ? sim_write_request(path, decoded, value) : sim_read_request(path, decoded, value);
}

// Takes the mode argument of an open into `mode`; it is there only when the
// flags create a file, and a variadic argument can only be read in the entry itself.
#define SIM_TAKE_MODE(flags)                                                              \
    mode_t mode = 0;                                                                      \
    if (((flags) & O_CREAT) != 0 || ((flags) & O_TMPFILE) == O_TMPFILE) {                 \
        va_list args;                                                                     \
        va_start(args, flags);                                                            \
        mode = va_arg(args, mode_t);                                                      \
        va_end(args);                                                                     \
    }

}  // namespace

extern "C" {

// open as compiled by default.
int open(const char *path, int flags, ...)
{
    static const auto next = sim_next<open_fn>("open");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags, mode));
}

// open as compiled with -D_FILE_OFFSET_BITS=64.
int open64(const char *path, int flags, ...)
{
    static const auto next = sim_next<open_fn>("open64");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags, mode));
}

// open as fortified code calls it when the flags are not constant.
int __open_2(const char *path, int flags)
{
    static const auto next = sim_next<open_2_fn>("__open_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags));
}

// The fortified open64.
int __open64_2(const char *path, int flags)
{
    static const auto next = sim_next<open_2_fn>("__open64_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags));
}

// openat, which C libraries and programs also use for plain opens.
int openat(int dirfd, const char *path, int flags, ...)
{
    static const auto next = sim_next<openat_fn>("openat");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags, mode));
}

// openat with -D_FILE_OFFSET_BITS=64.
int openat64(int dirfd, const char *path, int flags, ...)
{
    static const auto next = sim_next<openat_fn>("openat64");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags, mode));
}

// The fortified openat.
int __openat_2(int dirfd, const char *path, int flags)
{
    static const auto next = sim_next<openat_2_fn>("__openat_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags));
}

// The fortified openat64.
int __openat64_2(int dirfd, const char *path, int flags)
{
    static const auto next = sim_next<openat_2_fn>("__openat64_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags));
}

// Mixer programs check that the device exists before they open it.
int access(const char *path, int mode)
{
    static const auto next = sim_next<access_fn>("access");
    return sim_is_device(path) ? sim_access() : next(path, mode);
}

// access relative to a folder, as newer programs check.
int faccessat(int dirfd, const char *path, int mode, int flags)
{
    static const auto next = sim_next<faccessat_fn>("faccessat");
    return sim_is_device(path) ? sim_access() : next(dirfd, path, mode, flags);
}

// Mixer requests on the emulated device; everything else goes to the C library.
int ioctl(int fd, unsigned long request, ...)
{
    static const auto next = sim_next<ioctl_fn>("ioctl");
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    return sim_is_device_fd(fd) ? sim_ioctl(request, arg) : next(fd, request, arg);
}

// Closing the emulated device's descriptor makes its number an ordinary one again.
int close(int fd)
{
    static const auto next = sim_next<close_fn>("close");
    sim_cache_forget_fd(fd);
    return next(sim_forget_fd(fd));
}

}  // extern "C"
