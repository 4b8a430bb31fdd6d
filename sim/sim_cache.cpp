// The preload library's copy of the state file.
#include "sim_cache.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SIM_PIN_FD_MIN = 900;  // below the usual limit of 1024, above what programs use

// The copy: which file, which inode, and what it held.
struct sim_copy {
    bool valid;            // false: no copy, read the file
    char path[PATH_MAX];   // the state file the copy is of
    int pin_fd;            // holds the inode read, -1 when none
    struct stat stamp;     // inode, size and times of that file when read
    sim_state state;       // its content
};

sim_copy sim_cache = {false, {}, -1, {}, {}};
// Recursive: a write holds it from its lock to its unlock, around a load
// and a store that take it too.
pthread_mutex_t sim_cache_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

// The writers' lock file of the state file in use, kept open.
struct sim_lock_file {
    char path[PATH_MAX];  // the state file whose "<path>.lock" fd is
    int fd;               // high descriptor of the lock file, -1 when none
    bool kept;            // false: a low descriptor for this one write, closed at unlock
};

sim_lock_file sim_lock = {{}, -1, false};

// Holds the mutex for a scope; every path out releases it.
struct sim_cache_guard {
    sim_cache_guard() { pthread_mutex_lock(&sim_cache_mutex); }
    ~sim_cache_guard() { pthread_mutex_unlock(&sim_cache_mutex); }
};

// The same inode with the same size and times: the same content.
bool sim_same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
           && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
           && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

void sim_cache_drop()
{
    sim_cache.valid = false;
    if (sim_cache.pin_fd >= 0) {
        const int fd = sim_cache.pin_fd;
        sim_cache.pin_fd = -1;
        close(fd);
    }
}

// Makes an open state file the copy: the descriptor moves high and is kept.
// Without a high descriptor to spare there is no copy, only the state read.
void sim_cache_keep(const char *path, int fd, const sim_state &state)
{
    sim_cache_drop();
    struct stat stamp;
    const int pin = fstat(fd, &stamp) == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, SIM_PIN_FD_MIN) : -1;
    close(fd);
    if (pin < 0 || strlen(path) >= sizeof sim_cache.path)
        return;
    strcpy(sim_cache.path, path);
    sim_cache.pin_fd = pin;
    sim_cache.stamp = stamp;
    sim_cache.state = state;
    sim_cache.valid = true;
}

// A forked child shares the parent's descriptions, and flock does not tell
// the two apart: it starts without a copy and opens its own lock file.
void sim_cache_after_fork()
{
    const pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    sim_cache_mutex = fresh;
    sim_cache.valid = false;
    sim_cache.pin_fd = -1;  // left open: it closes on exec, and the parent still holds it
    sim_lock.fd = -1;
}

void sim_lock_close()
{
    if (sim_lock.fd >= 0) {
        const int fd = sim_lock.fd;
        sim_lock.fd = -1;
        close(fd);
    }
}

// Opens "<path>.lock" and keeps it on a high descriptor; without one to
// spare, the low one serves this write alone.
int sim_lock_open(const char *path)
{
    char lock_path[PATH_MAX];
    if (snprintf(lock_path, sizeof lock_path, "%s.lock", path) >= static_cast<int>(sizeof lock_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, SIM_PIN_FD_MIN);
    sim_lock.kept = high >= 0;
    if (high >= 0) {
        close(fd);
        strcpy(sim_lock.path, path);  // fits: lock_path, longer, did
    }
    sim_lock.fd = high >= 0 ? high : fd;
    return 0;
}

__attribute__((constructor)) void sim_cache_register_fork()
{
    pthread_atfork(nullptr, nullptr, sim_cache_after_fork);
}

}  // namespace

int sim_cache_load(const char *path, sim_state &state)
{
    sim_cache_guard guard;
    struct stat now;
    if (stat(path, &now) < 0) {
        sim_state_defaults(state);
        return errno == ENOENT ? 0 : -1;
    }
    if (sim_cache.valid && strcmp(sim_cache.path, path) == 0 && sim_same_file(now, sim_cache.stamp)) {
        state = sim_cache.state;
        return 0;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return sim_state_load(path, state);  // replaced or removed just now: as without a copy
    if (sim_state_read(fd, state) < 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    sim_cache_keep(path, fd, state);
    return 0;
}

// The file just written is the copy: its descriptor, still open, holds it.
int sim_cache_store(const char *path, const sim_state &state)
{
    sim_cache_guard guard;
    const int fd = sim_state_replace(path, state);
    if (fd < 0)
        return -1;
    sim_cache_keep(path, fd, state);
    return 0;
}

int sim_cache_lock(const char *path)
{
    pthread_mutex_lock(&sim_cache_mutex);
    if (sim_lock.fd < 0 || !sim_lock.kept || strcmp(sim_lock.path, path) != 0) {
        sim_lock_close();
        if (sim_lock_open(path) < 0) {
            const int saved = errno;
            pthread_mutex_unlock(&sim_cache_mutex);
            errno = saved;
            return -1;
        }
    }
    while (flock(sim_lock.fd, LOCK_EX) < 0) {
        if (errno != EINTR) {
            const int saved = errno;
            sim_lock_close();
            pthread_mutex_unlock(&sim_cache_mutex);
            errno = saved;
            return -1;
        }
    }
    return 0;
}

void sim_cache_unlock()
{
    if (sim_lock.kept)
        flock(sim_lock.fd, LOCK_UN);
    else
        sim_lock_close();  // closing the only descriptor drops the lock
    pthread_mutex_unlock(&sim_cache_mutex);
}

void sim_cache_forget_fd(int fd)
{
    if (fd < 0 || (fd != sim_cache.pin_fd && fd != sim_lock.fd))
        return;
    sim_cache_guard guard;
    if (fd == sim_cache.pin_fd) {
        sim_cache.valid = false;
        sim_cache.pin_fd = -1;
    }
    if (fd == sim_lock.fd)
        sim_lock.fd = -1;
}
