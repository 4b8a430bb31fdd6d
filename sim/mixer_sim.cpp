// The simulated OSS mixer: preloaded (LD_PRELOAD), it makes "/dev/mixer"
// open as an emulated mixer whose state lives in the file named by
// NUV_MIXER_SIM, and serves the SOUND_MIXER_* requests on the descriptor it
// handed out. Every other path and descriptor goes to the C library untouched.
//
// The descriptor handed out is a real one (/dev/null), so that descriptor
// numbers and close behave as with the device. Each request reads the state
// file afresh; a request that changes the state replaces the file under the
// writers' lock. NUV_MIXER_SIM_LOG, when set, names a file that gets one line
// per request served.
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
void *sim_next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

open_fn real_open()
{
    static open_fn fn = reinterpret_cast<open_fn>(sim_next("open"));
    return fn;
}

open_fn real_open64()
{
    static open_fn fn = reinterpret_cast<open_fn>(sim_next("open64"));
    return fn;
}

open_2_fn real_open_2()
{
    static open_2_fn fn = reinterpret_cast<open_2_fn>(sim_next("__open_2"));
    return fn;
}

open_2_fn real_open64_2()
{
    static open_2_fn fn = reinterpret_cast<open_2_fn>(sim_next("__open64_2"));
    return fn;
}

openat_fn real_openat()
{
    static openat_fn fn = reinterpret_cast<openat_fn>(sim_next("openat"));
    return fn;
}

openat_fn real_openat64()
{
    static openat_fn fn = reinterpret_cast<openat_fn>(sim_next("openat64"));
    return fn;
}

openat_2_fn real_openat_2()
{
    static openat_2_fn fn = reinterpret_cast<openat_2_fn>(sim_next("__openat_2"));
    return fn;
}

openat_2_fn real_openat64_2()
{
    static openat_2_fn fn = reinterpret_cast<openat_2_fn>(sim_next("__openat64_2"));
    return fn;
}

ioctl_fn real_ioctl()
{
    static ioctl_fn fn = reinterpret_cast<ioctl_fn>(sim_next("ioctl"));
    return fn;
}

close_fn real_close()
{
    static close_fn fn = reinterpret_cast<close_fn>(sim_next("close"));
    return fn;
}

// The state file in use, or nullptr when the simulator is off.
const char *sim_state_path()
{
    const char *path = getenv("NUV_MIXER_SIM");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// Whether an open of this path (relative to dirfd) is the emulated device.
bool sim_is_device(int dirfd, const char *path)
{
    if (path == nullptr || strcmp(path, SIM_DEVICE_PATH) != 0)
        return false;
    (void)dirfd;  // the path is absolute, so the folder does not matter
    return sim_state_path() != nullptr;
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
    int fd = real_open()(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, static_cast<size_t>(len));
        (void)ignored;  // a log that cannot be written must not change the request's outcome
        real_close()(fd);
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
    if (sim_state_load(sim_state_path(), state) < 0)
        return sim_fail("OPEN", errno);
    if (state.open_errno != 0)
        return sim_fail("OPEN", state.open_errno);
    int fd = real_open()("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return sim_fail("OPEN", errno);
    if (fd >= SIM_FD_MAX) {
        real_close()(fd);
        return sim_fail("OPEN", EMFILE);
    }
    sim_fds[fd].store(1, std::memory_order_relaxed);
    sim_log("OPEN");
    return fd;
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
        snprintf(decoded.name, sizeof decoded.name, "%s_%s", decoded.write ? "WRITE" : "READ", object);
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

// The injected errno of a request, or 0.
int sim_fault_of(const sim_state &state, const char *name)
{
    for (int i = 0; i < state.nfaults; i++)
        if (strcmp(state.faults[i].request, name) == 0)
            return state.faults[i].error;
    return 0;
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
    int lock = sim_state_lock(path);
    if (lock < 0)
        return sim_fail(request.name, errno);
    sim_state state;
    int error = sim_state_load(path, state) < 0 ? errno : sim_fault_of(state, request.name);
    int value = in;
    if (error == 0) {
        sim_state before = state;
        error = sim_serve_write(state, request.nr, value);
        if (error == 0 && memcmp(&before, &state, sizeof state) != 0 && sim_state_store(path, state) < 0)
            error = errno;
    }
    sim_state_unlock(lock);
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
    int error = sim_state_load(path, state) < 0 ? errno : sim_fault_of(state, request.name);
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

// The mode argument of an open, present only when the flags create a file.
mode_t sim_open_mode(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = sim_open_mode(flags, args);
    va_end(args);
    if (sim_is_device(AT_FDCWD, path))
        return sim_open(flags);
    return sim_forget_fd(real_open()(path, flags, mode));
}

int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = sim_open_mode(flags, args);
    va_end(args);
    if (sim_is_device(AT_FDCWD, path))
        return sim_open(flags);
    return sim_forget_fd(real_open64()(path, flags, mode));
}

int __open_2(const char *path, int flags)
{
    if (sim_is_device(AT_FDCWD, path))
        return sim_open(flags);
    return sim_forget_fd(real_open_2()(path, flags));
}

int __open64_2(const char *path, int flags)
{
    if (sim_is_device(AT_FDCWD, path))
        return sim_open(flags);
    return sim_forget_fd(real_open64_2()(path, flags));
}

int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = sim_open_mode(flags, args);
    va_end(args);
    if (sim_is_device(dirfd, path))
        return sim_open(flags);
    return sim_forget_fd(real_openat()(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = sim_open_mode(flags, args);
    va_end(args);
    if (sim_is_device(dirfd, path))
        return sim_open(flags);
    return sim_forget_fd(real_openat64()(dirfd, path, flags, mode));
}

int __openat_2(int dirfd, const char *path, int flags)
{
    if (sim_is_device(dirfd, path))
        return sim_open(flags);
    return sim_forget_fd(real_openat_2()(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    if (sim_is_device(dirfd, path))
        return sim_open(flags);
    return sim_forget_fd(real_openat64_2()(dirfd, path, flags));
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    if (sim_is_device_fd(fd))
        return sim_ioctl(request, arg);
    return real_ioctl()(fd, request, arg);
}

int close(int fd)
{
    sim_forget_fd(fd);
    return real_close()(fd);
}

}  // extern "C"
