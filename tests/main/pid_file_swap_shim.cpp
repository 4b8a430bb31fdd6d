// Preloaded into the daemon by the pid file tests: the moment the daemon
// is about to lock the pid file it opened, the file is removed from under
// it, as a copy that ends removes its own, and the lock is taken only once
// the test says so (after it started another copy, which made and now
// holds a new file at the path).
//
//   NUV_TEST_SWAP_PID_FILE  the pid file's path
//   NUV_TEST_SWAP_DIR       a folder: "removed" appears there once the file
//                           is gone; the test creates "go" when the lock may
//                           be taken
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool swapped = false;

// True when fd is the file the path names now.
bool is_named_file(int fd, const char *path)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Removes the file, says so, and waits (at most a minute) for the test.
void swap_away(const char *path, const std::string &dir)
{
    unlink(path);
    close(open((dir + "/removed").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    for (int i = 0; i < 6000 && access((dir + "/go").c_str(), F_OK) != 0; ++i)
        usleep(10 * 1000);
}

}  // namespace

extern "C" int flock(int fd, int operation)
{
    using flock_fn = int (*)(int, int);
    static const auto real = reinterpret_cast<flock_fn>(dlsym(RTLD_NEXT, "flock"));
    const char *path = std::getenv("NUV_TEST_SWAP_PID_FILE");
    const char *dir = std::getenv("NUV_TEST_SWAP_DIR");
    if (!swapped && path != nullptr && dir != nullptr && (operation & LOCK_EX) && is_named_file(fd, path)) {
        swapped = true;
        const int saved = errno;
        swap_away(path, dir);
        errno = saved;
    }
    return real(fd, operation);
}
