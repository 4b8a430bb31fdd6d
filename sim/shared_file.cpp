// A small state file mapped shared, made and checked the same way for both
// simulated mixers.
#include "shared_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps an open state file; a fresh one (empty, create set) is filled and stamped.
void *map_open_file(int fd, bool create, size_t size, unsigned magic, void (*fill)(void *))
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return nullptr;
    const bool fresh = create && st.st_size == 0;
    if (fresh && ftruncate(fd, static_cast<off_t>(size)) < 0)
        return nullptr;
    if (!fresh && st.st_size != static_cast<off_t>(size)) {
        errno = EINVAL;
        return nullptr;
    }
    void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto *stamp = static_cast<unsigned *>(mapped);
    if (fresh) {
        fill(mapped);
        __atomic_store_n(stamp, magic, __ATOMIC_RELEASE);
    } else if (__atomic_load_n(stamp, __ATOMIC_ACQUIRE) != magic) {
        munmap(mapped, size);
        errno = EINVAL;
        return nullptr;
    }
    return mapped;
}

}  // namespace

void *sim_shared_map(const char *path, bool create, size_t size, unsigned magic, void (*fill)(void *file),
                     int *fd)
{
    const int opened = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (opened < 0)
        return nullptr;
    // The lock lets only one process fill a new file; the others map it filled.
    int locked;
    while ((locked = flock(opened, LOCK_EX)) < 0 && errno == EINTR) {
    }
    void *file = locked == 0 ? map_open_file(opened, create, size, magic, fill) : nullptr;
    const int saved = errno;
    flock(opened, LOCK_UN);  // explicitly: the mapping keeps the open file, and with it the lock
    if (file != nullptr && fd != nullptr)
        *fd = opened;
    else
        close(opened);
    errno = saved;
    return file;
}

void sim_shared_unmap(void *file, size_t size)
{
    if (file != nullptr)
        munmap(file, size);
}

int sim_shared_read(const char *path, void *file, size_t size, unsigned magic)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    const ssize_t got = pread(fd, file, size, 0);
    const int error = errno;
    close(fd);
    if (got == 0)
        return 0;
    if (got != static_cast<ssize_t>(size) || *static_cast<const unsigned *>(file) != magic) {
        errno = got < 0 ? error : EINVAL;
        return -1;
    }
    return 1;
}
