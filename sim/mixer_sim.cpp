// The simulated OSS mixer: preloaded (LD_PRELOAD), it makes "/dev/mixer"
// (or the path NUV_MIXER_SIM_DEVICE names) open as an emulated mixer whose state is the file named by NUV_MIXER_SIM,
// and serves the SOUND_MIXER_* requests on the descriptor it handed out.
// Every other path and descriptor goes to the C library untouched.
//
// The open maps the state file (sim_state.h) and hands out a real
// descriptor of that file (read-only), so that descriptor numbers and close
// behave as with the device, and its fstat tells one simulated mixer from
// another and who may use it; a request is then a few accesses to the mapping, like an
// ioctl on a device that keeps its registers in memory. NUV_MIXER_SIM_LOG,
// when set at the open, names a file that gets one line per request served.
#include "sim_state.h"

#include <atomic>
#include <cerrno>
#include <climits>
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
constexpr int SIM_DEVICES_MAX = 16;  // opens of the device at one time

using open_fn = int (*)(const char *, int, ...);
using open_2_fn = int (*)(const char *, int);
using openat_fn = int (*)(int, const char *, int, ...);
using openat_2_fn = int (*)(int, const char *, int);
using access_fn = int (*)(const char *, int);
using faccessat_fn = int (*)(int, const char *, int, int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using close_fn = int (*)(int);

// One open of the emulated device.
struct sim_device {
    sim_state *state;    // the mapped state file, shared with every other user
    char log[PATH_MAX];  // request log, "" for none
};

sim_device sim_devices[SIM_DEVICES_MAX];  // owned by the open that claimed the bit in sim_devices_used
std::atomic<unsigned> sim_devices_used;    // a bit per entry of sim_devices in use
// Which device each descriptor is (its index + 1), 0 for an ordinary one.
std::atomic<unsigned char> sim_fds[SIM_FD_MAX];

// The next definition of a C library entry, the one this library stands in
// front of, looked up once. The cache is a constant-initialised atomic rather
// than a function-local static with an initialiser: the latter's guard needs
// the C++ runtime, which every program the library is preloaded into would
// then map (a C program, or the daemon linked with its runtime built in).
template <typename Fn>
Fn sim_next(std::atomic<Fn> &cache, const char *name)
{
    Fn next = cache.load(std::memory_order_acquire);
    if (next == nullptr) {
        next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        cache.store(next, std::memory_order_release);
    }
    return next;
}

// The state file in use, or nullptr when the simulator is off.
const char *sim_state_path()
{
    const char *path = getenv("NUV_MIXER_SIM");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// The path that opens as the emulated device: NUV_MIXER_SIM_DEVICE, for a
// mixer that is not the first one, or /dev/mixer.
const char *sim_device_path()
{
    const char *path = getenv("NUV_MIXER_SIM_DEVICE");
    return path != nullptr && *path == '/' ? path : SIM_DEVICE_PATH;
}

// Whether an open of this path is the emulated device; the path is absolute,
// so an openat folder does not matter.
bool sim_is_device(const char *path)
{
    return path != nullptr && sim_state_path() != nullptr && strcmp(path, sim_device_path()) == 0;
}

// The device a descriptor was handed out for, or nullptr.
sim_device *sim_device_of(int fd)
{
    const unsigned index = fd >= 0 && fd < SIM_FD_MAX ? sim_fds[fd].load(std::memory_order_acquire) : 0;
    return index != 0 ? &sim_devices[index - 1] : nullptr;
}

// Takes a free entry of sim_devices; -1 when all are in use.
int sim_device_claim()
{
    unsigned used = sim_devices_used.load();
    for (;;) {
        const int index = __builtin_ctz(~used | 1u << SIM_DEVICES_MAX);
        if (index == SIM_DEVICES_MAX)
            return -1;
        if (sim_devices_used.compare_exchange_weak(used, used | 1u << index))
            return index;
    }
}

// A descriptor is closed (or handed out anew by the C library): it is no
// longer the device, whose entry is freed.
int sim_forget_fd(int fd)
{
    const unsigned index = fd >= 0 && fd < SIM_FD_MAX ? sim_fds[fd].exchange(0) : 0;
    if (index != 0) {
        sim_state_unmap(sim_devices[index - 1].state);
        sim_devices_used.fetch_and(~(1u << (index - 1)));
    }
    return fd;
}

// Appends one line to a request log, when there is one; keeps errno.
void sim_log(const char *log, const char *format, ...)
{
    if (*log == '\0')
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
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, static_cast<size_t>(len));
        (void)ignored;  // a log that cannot be written must not change the request's outcome
        close(fd);
    }
    errno = saved;
}

// Logs a failed request and returns -1 with errno set.
int sim_fail(const char *log, const char *name, int error)
{
    char number[16];
    sim_log(log, "%s fail %s", name, sim_errno_name(error, number, sizeof number));
    errno = error;
    return -1;
}

// Maps the state file for an open; nullptr with errno set when the device does not open.
sim_state *sim_open_state()
{
    sim_state *state = sim_state_map(sim_state_path(), true);
    const int error = state != nullptr ? sim_state_get(state->open_errno) : errno;
    if (error == 0)
        return state;
    sim_state_unmap(state);
    errno = error;
    return nullptr;
}

// Opens the emulated device: a descriptor of the state file itself, bound to
// it, or the configured failure. The file's permissions stand for a device
// node's (who may use the mixer), and its identity for the node's number.
int sim_open(int flags)
{
    const char *log_path = getenv("NUV_MIXER_SIM_LOG");
    const char *log = log_path != nullptr && strlen(log_path) < PATH_MAX ? log_path : "";
    sim_state *state = sim_open_state();
    if (state == nullptr)
        return sim_fail(log, "OPEN", errno);
    const int index = sim_device_claim();
    const int fd = index < 0 ? -1 : open(sim_state_path(), O_RDONLY | (flags & O_CLOEXEC));
    const int error = index < 0 ? EMFILE : fd < 0 ? errno : fd >= SIM_FD_MAX ? EMFILE : 0;
    if (error != 0) {
        if (fd >= 0)
            close(fd);
        if (index >= 0)
            sim_devices_used.fetch_and(~(1u << index));
        sim_state_unmap(state);
        return sim_fail(log, "OPEN", error);
    }
    sim_devices[index].state = state;
    strcpy(sim_devices[index].log, log);
    sim_fds[fd].store(static_cast<unsigned char>(index + 1), std::memory_order_release);
    sim_log(log, "OPEN");
    return fd;
}

// Answers an access check of the emulated device: there unless open would fail.
int sim_access()
{
    sim_state state;
    if (sim_state_load(sim_state_path(), state) < 0)
        return -1;
    if (state.open_errno == 0)
        return 0;
    errno = state.open_errno;
    return -1;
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

// The level word of a channel the mixer has, or nullptr: only PCM, LINE and
// MIC have levels, and a channel missing from the device mask has none.
int *sim_level(sim_state &state, unsigned nr)
{
    int *level = sim_level_slot(state, nr);
    return level != nullptr && (sim_state_get(state.devmask) & (1 << nr)) != 0 ? level : nullptr;
}

// Serves a read request from the state; returns 0 or an errno.
int sim_serve_read(sim_state &state, unsigned nr, int &value)
{
    switch (nr) {
    case SOUND_MIXER_DEVMASK: value = sim_state_get(state.devmask); return 0;
    case SOUND_MIXER_RECMASK: value = sim_state_get(state.recmask); return 0;
    case SOUND_MIXER_RECSRC: value = sim_state_get(state.recsrc); return 0;
    case SOUND_MIXER_STEREODEVS: value = sim_state_get(state.devmask); return 0;  // every channel is stereo
    case SOUND_MIXER_CAPS: value = 0; return 0;  // several sources may record at once
    }
    const int *level = sim_level(state, nr);
    if (level == nullptr)
        return EINVAL;
    value = sim_state_get(*level);
    return 0;
}

// Serves a write request on the state; value comes in and goes back as stored.
// A device that ignores source writes answers with the source it keeps.
int sim_serve_write(sim_state &state, unsigned nr, int &value)
{
    int *field = nr == SOUND_MIXER_RECSRC ? &state.recsrc : sim_level(state, nr);
    if (field == nullptr)
        return EINVAL;
    if (nr == SOUND_MIXER_RECSRC && sim_state_get(state.recsrc_ignored) != 0) {
        value = sim_state_get(state.recsrc);
        return 0;
    }
    value = nr == SOUND_MIXER_RECSRC ? value & sim_state_get(state.recmask) : sim_level_clamp(value & 0xffff);
    sim_state_put(*field, value);
    return 0;
}

// Logs a request served: a read with the int it gave back, a write with the int it was given.
void sim_log_request(const char *log, int slot, int value)
{
    char name[SIM_REQUEST_NAME_MAX];
    if (*log != '\0') {
        sim_request_name(slot, name);
        sim_log(log, "%s 0x%x", name, static_cast<unsigned>(value));
    }
}

// Serves one ioctl on the emulated device.
int sim_ioctl(sim_device &device, unsigned long request, void *arg)
{
    const unsigned dir = _IOC_DIR(request);
    const bool write = dir == (_IOC_READ | _IOC_WRITE);
    const bool int_sized = _IOC_TYPE(request) == 'M' && _IOC_SIZE(request) == sizeof(int);
    const int slot = int_sized && (write || dir == _IOC_READ) ? sim_request_slot(_IOC_NR(request), write) : -1;
    char name[SIM_REQUEST_NAME_MAX];
    if (slot < 0) {
        snprintf(name, sizeof name, "0x%lx", request);
        return sim_fail(device.log, name, EINVAL);
    }
    const int fault = sim_state_get(device.state->faults[slot]);
    int value = arg != nullptr ? *static_cast<int *>(arg) : 0;
    const int in = value;
    const int error = arg == nullptr ? EFAULT
                      : fault != 0   ? fault
                      : write        ? sim_serve_write(*device.state, _IOC_NR(request), value)
                                     : sim_serve_read(*device.state, _IOC_NR(request), value);
    if (error != 0) {
        sim_request_name(slot, name);
        return sim_fail(device.log, name, error);
    }
    *static_cast<int *>(arg) = value;
    sim_log_request(device.log, slot, write ? in : value);
    return 0;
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
    static std::atomic<open_fn> cache;
    const auto next = sim_next(cache, "open");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags, mode));
}

// open as compiled with -D_FILE_OFFSET_BITS=64.
int open64(const char *path, int flags, ...)
{
    static std::atomic<open_fn> cache;
    const auto next = sim_next(cache, "open64");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags, mode));
}

// open as fortified code calls it when the flags are not constant.
int __open_2(const char *path, int flags)
{
    static std::atomic<open_2_fn> cache;
    const auto next = sim_next(cache, "__open_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags));
}

// The fortified open64.
int __open64_2(const char *path, int flags)
{
    static std::atomic<open_2_fn> cache;
    const auto next = sim_next(cache, "__open64_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(path, flags));
}

// openat, which C libraries and programs also use for plain opens.
int openat(int dirfd, const char *path, int flags, ...)
{
    static std::atomic<openat_fn> cache;
    const auto next = sim_next(cache, "openat");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags, mode));
}

// openat with -D_FILE_OFFSET_BITS=64.
int openat64(int dirfd, const char *path, int flags, ...)
{
    static std::atomic<openat_fn> cache;
    const auto next = sim_next(cache, "openat64");
    SIM_TAKE_MODE(flags);
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags, mode));
}

// The fortified openat.
int __openat_2(int dirfd, const char *path, int flags)
{
    static std::atomic<openat_2_fn> cache;
    const auto next = sim_next(cache, "__openat_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags));
}

// The fortified openat64.
int __openat64_2(int dirfd, const char *path, int flags)
{
    static std::atomic<openat_2_fn> cache;
    const auto next = sim_next(cache, "__openat64_2");
    return sim_is_device(path) ? sim_open(flags) : sim_forget_fd(next(dirfd, path, flags));
}

// Mixer programs check that the device exists before they open it.
int access(const char *path, int mode)
{
    static std::atomic<access_fn> cache;
    const auto next = sim_next(cache, "access");
    return sim_is_device(path) ? sim_access() : next(path, mode);
}

// access relative to a folder, as newer programs check.
int faccessat(int dirfd, const char *path, int mode, int flags)
{
    static std::atomic<faccessat_fn> cache;
    const auto next = sim_next(cache, "faccessat");
    return sim_is_device(path) ? sim_access() : next(dirfd, path, mode, flags);
}

// Mixer requests on the emulated device; everything else goes to the C library.
int ioctl(int fd, unsigned long request, ...)
{
    static std::atomic<ioctl_fn> cache;
    const auto next = sim_next(cache, "ioctl");
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    sim_device *device = sim_device_of(fd);
    return device != nullptr ? sim_ioctl(*device, request, arg) : next(fd, request, arg);
}

// Closing the emulated device's descriptor makes its number an ordinary one again.
int close(int fd)
{
    static std::atomic<close_fn> cache;
    const auto next = sim_next(cache, "close");
    return next(sim_forget_fd(fd));
}

}  // extern "C"
