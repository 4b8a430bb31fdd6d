// The pid file: one running copy, and only that copy ever removes it.
//
// The running copy keeps its pid file open and locked (flock) for its whole
// life; the lock, not the file's existence, tells that a copy runs. A file
// that nobody holds was left by a copy that was killed (or by a power loss:
// /var/tmp survives reboots) and is taken over.
#include "daemon.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t PID_FILE_MODE = 0644;
constexpr int PID_FILE_ATTEMPTS = 10;  // owners that may end while we wait

int pid_file_fd = -1;                      // the held pid file, -1 until it is ours
volatile sig_atomic_t pid_file_owned = 0;  // read by the signal handler

// True when the path still names the file open on fd: the copy that held it
// may have removed it between our open and our lock.
bool pid_file_is_current(int fd)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(PID_FILE_PATH, &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The text a file left behind holds, for the take-over message.
std::string pid_file_previous_text(int fd)
{
    char text[32] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    std::string previous(text, got > 0 ? static_cast<size_t>(got) : 0);
    while (!previous.empty() && (previous.back() == '\n' || previous.back() == '\r'))
        previous.pop_back();
    return previous;
}

// Replaces the content by "PID\n"; false when it could not be written in
// full (a full /var/tmp, say).
bool pid_file_write(int fd)
{
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) < 0 || fchmod(fd, PID_FILE_MODE) < 0)
        return false;
    const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    if (written >= 0 && written < static_cast<ssize_t>(text.size()))
        errno = ENOSPC;
    return written == static_cast<ssize_t>(text.size());
}

// A refused start leaves everything as it was.
[[noreturn]] void pid_file_another_copy()
{
    std::fputs("Another copy of nuv_audioctl seems to run\n", stdout);
    std::fflush(stdout);
    _exit(0);
}

[[noreturn]] void pid_file_cannot_create(const char *why)
{
    std::fprintf(stderr, "nuv_audioctl: %s: %s\n", PID_FILE_PATH, why);
    std::fputs("Can't create pid file\n", stdout);
    std::fflush(stdout);
    _exit(1);
}

// Opens the pid file, never through a link, creating it when missing.
int pid_file_open()
{
    return open(PID_FILE_PATH, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, PID_FILE_MODE);
}

// Why the pid file cannot be opened, in the words of the system.
const char *pid_file_open_failure(int error)
{
    return error == ELOOP ? "a symbolic link stands in its place" : std::strerror(error);
}

}  // namespace

// Makes this process the one running copy, or ends it: "Another copy ..."
// with status 0 when a running copy holds the pid file, "Can't create pid
// file" with status 1 when the file cannot be created or written.
void pid_file_claim()
{
    for (int attempt = 0; attempt < PID_FILE_ATTEMPTS; ++attempt) {
        const int fd = pid_file_open();
        if (fd < 0)
            pid_file_cannot_create(pid_file_open_failure(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
            if (errno == EWOULDBLOCK)
                pid_file_another_copy();
            pid_file_cannot_create(std::strerror(errno));
        }
        if (!pid_file_is_current(fd)) {
            close(fd);  // its owner removed it as it ended: try the new one
            continue;
        }
        pid_file_fd = fd;
        pid_file_owned = 1;
        const std::string previous = pid_file_previous_text(fd);
        if (!previous.empty())
            std::fprintf(stderr, "nuv_audioctl: taking over the pid file of a copy that no longer runs (%s)\n",
                         previous.c_str());
        if (!pid_file_write(fd)) {
            const int error = errno;
            pid_file_remove();
            pid_file_cannot_create(std::strerror(error));
        }
        return;
    }
    pid_file_cannot_create("it keeps changing");
}

// Removes the pid file when this process holds it and the path still names
// it. Only async-signal-safe calls: exit_handler calls this.
int pid_file_remove()
{
    if (!pid_file_owned)
        return 0;
    if (!pid_file_is_current(pid_file_fd))
        return 0;  // removed by hand meanwhile; whatever stands there is not ours
    if (unlink(PID_FILE_PATH) < 0)
        return -1;
    pid_file_owned = 0;
    return 0;
}

// "remove_pid_file": an error names the file and the system's reason.
int pid_file_remove_cmd(ClientData, Tcl_Interp *interp, int, const char *[])
{
    if (pid_file_remove() == 0)
        return TCL_OK;
    Tcl_AppendResult(interp, "can't remove ", PID_FILE_PATH, ": ", Tcl_PosixError(interp), nullptr);
    return TCL_ERROR;
}
