// The pid file: one running copy, and only that copy ever removes it.
//
// The running copy keeps its pid file open and locked (flock) for its whole
// life; the lock, not the file's existence, tells that a copy runs. A file
// that nobody holds was left by a copy that was killed (or by a power loss:
// /var/tmp survives reboots) and is taken over, but only when it is plainly
// ours: /var/tmp is shared by every local user, so a file another user made
// there, or a second name of some other file, is never adopted.
#include "daemon.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr mode_t PID_FILE_MODE = 0644;
constexpr int PID_FILE_ATTEMPTS = 10;  // owners that may end while we wait
constexpr const char *DAEMON_NAME = "nuv_audioctl";

char pid_file_path[PATH_MAX] = "";         // set once by pid_file_claim
int pid_file_fd = -1;                      // the held pid file, -1 until it is ours
volatile sig_atomic_t pid_file_owned = 0;  // read by the signal handler

// True when the path still names the file open on fd: the copy that held it
// may have removed it between our open and our lock.
bool pid_file_is_current(int fd)
{
    struct stat held, named;
    return fstat(fd, &held) == 0 && lstat(pid_file_path, &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The pid a pid file holds: digits and at most one line end, nothing else;
// -1 for anything else, so that no stray byte of it is ever shown or used.
pid_t pid_file_recorded_pid(int fd)
{
    char text[16] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return -1;
    size_t digits = 0;
    while (digits < static_cast<size_t>(got) && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const bool line_end_only = digits + 1 == static_cast<size_t>(got) && text[digits] == '\n';
    if (digits == 0 || digits > 10 || (digits != static_cast<size_t>(got) && !line_end_only))
        return -1;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : -1;
}

// The process that holds a flock on the file open on fd, as /proc/locks
// tells it: its pid, 0 when nobody holds one, -1 when /proc cannot say.
pid_t pid_file_lock_holder(int fd)
{
    struct stat held;
    FILE *locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr || fstat(fd, &held) < 0) {
        if (locks != nullptr)
            std::fclose(locks);
        return -1;
    }
    char line[256];
    pid_t holder = 0;
    while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 4242 00:2f:1234 0 EOF"; waiters have "->".
        char kind[16], mode[16], access[16];
        unsigned major_no, minor_no;
        unsigned long inode;
        int pid;
        if (std::sscanf(line, "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &pid, &major_no,
                        &minor_no, &inode) == 7 &&
            std::strcmp(kind, "FLOCK") == 0 && major_no == major(held.st_dev) &&
            minor_no == minor(held.st_dev) && inode == held.st_ino)
            holder = pid > 0 ? pid : -1;
    }
    std::fclose(locks);
    return holder;
}

// The name the kernel gives a process (its comm), control bytes blanked;
// empty when it has ended or cannot be read.
std::string process_name(pid_t pid)
{
    char name[32] = {};
    FILE *comm = std::fopen(("/proc/" + std::to_string(pid) + "/comm").c_str(), "re");
    if (comm == nullptr)
        return "";
    const bool got = std::fgets(name, sizeof name, comm) != nullptr;
    std::fclose(comm);
    std::string text = got ? name : "";
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

// True when the process runs this program: the same executable, or (when
// it belongs to another user and /proc hides that) the daemon's name.
bool is_daemon_copy(pid_t pid)
{
    struct stat self, other;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (stat("/proc/self/exe", &self) == 0 && stat(exe.c_str(), &other) == 0 &&
        self.st_dev == other.st_dev && self.st_ino == other.st_ino)
        return true;
    return process_name(pid) == DAEMON_NAME;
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

[[noreturn]] void pid_file_cannot_create(const std::string &why)
{
    std::fprintf(stderr, "nuv_audioctl: %s: %s\n", pid_file_path, why.c_str());
    std::fputs("Can't create pid file\n", stdout);
    std::fflush(stdout);
    _exit(1);
}

// Who holds the lock on fd, for the refusal: "pid 4242, flock", or why
// it cannot be told.
std::string pid_file_holder_text(pid_t holder)
{
    if (holder <= 0)
        return "a process this one cannot see";
    const std::string name = process_name(holder);
    return "pid " + std::to_string(holder) + (name.empty() ? "" : ", " + name);
}

// The lock on fd is held by someone. A running copy makes this start
// "Another copy" (status 0); any other holder is named and refused
// (status 1). Returns only when the holder let go meanwhile.
void pid_file_held(int fd)
{
    pid_t holder = pid_file_lock_holder(fd);
    if (holder == 0)
        return;  // released since our attempt: try again
    if (holder < 0) {
        // No /proc/locks: believe the file only when it names a copy.
        const pid_t recorded = pid_file_recorded_pid(fd);
        if (recorded > 0 && recorded != getpid() && is_daemon_copy(recorded))
            pid_file_another_copy();
    } else if (is_daemon_copy(holder)) {
        pid_file_another_copy();
    }
    pid_file_cannot_create("locked by another program (" + pid_file_holder_text(holder) +
                           "), not by a copy of nuv_audioctl");
}

// Why an existing file may not be adopted as ours, or "" when it may: it
// must be a regular file with no other name, owned by this user.
std::string pid_file_not_ours(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file; remove it if no copy runs";
    if (st.st_nlink != 1)
        return "it has " + std::to_string(st.st_nlink) +
               " names (a hard link to another file?); remove it if no copy runs";
    if (st.st_uid != geteuid())
        return "it belongs to another user (uid " + std::to_string(st.st_uid) +
               "); remove it if no copy runs";
    return "";
}

// Opens the pid file, never through a link, creating it when missing;
// never blocks, whatever kind of file stands there.
int pid_file_open()
{
    return open(pid_file_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, PID_FILE_MODE);
}

// Why the pid file cannot be opened, in the words of the system.
const char *pid_file_open_failure(int error)
{
    return error == ELOOP ? "a symbolic link stands in its place" : std::strerror(error);
}

// The file may be another user's copy's, which this user may read but not
// write: who holds its lock still tells whether a copy runs. Looked up
// without taking a lock, which a copy starting meanwhile would find held.
void pid_file_probe_unwritable()
{
    const int fd = open(pid_file_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    if (pid_file_lock_holder(fd) > 0)
        pid_file_held(fd);
    close(fd);
}

// The line that says a file left behind is taken over: it quotes a pid,
// never what else the file held.
void pid_file_report_take_over(int fd)
{
    struct stat st;
    if (fstat(fd, &st) < 0 || st.st_size == 0)
        return;
    const pid_t previous = pid_file_recorded_pid(fd);
    if (previous > 0)
        std::fprintf(stderr, "nuv_audioctl: taking over the pid file of a copy that no longer runs (%d)\n",
                     static_cast<int>(previous));
    else
        std::fputs("nuv_audioctl: taking over a stale pid file that held no pid\n", stderr);
}

}  // namespace

// Makes this process the one running copy, or ends it: "Another copy ..."
// with status 0 when a running copy holds the pid file, "Can't create pid
// file" with status 1 when the file cannot be created or written or is
// not ours to take.
void pid_file_claim(const char *path)
{
    if (std::snprintf(pid_file_path, sizeof pid_file_path, "%s", path) >= static_cast<int>(sizeof pid_file_path))
        pid_file_cannot_create(std::strerror(ENAMETOOLONG));
    for (int attempt = 0; attempt < PID_FILE_ATTEMPTS; ++attempt) {
        const int fd = pid_file_open();
        if (fd < 0) {
            const int error = errno;
            if (error == EACCES)
                pid_file_probe_unwritable();
            pid_file_cannot_create(pid_file_open_failure(error));
        }
        if (flock(fd, LOCK_EX | LOCK_NB) < 0) {
            if (errno != EWOULDBLOCK)
                pid_file_cannot_create(std::strerror(errno));
            pid_file_held(fd);
            close(fd);
            continue;
        }
        if (!pid_file_is_current(fd)) {
            close(fd);  // its owner removed it as it ended: try the new one
            continue;
        }
        const std::string refusal = pid_file_not_ours(fd);
        if (!refusal.empty())
            pid_file_cannot_create(refusal);
        pid_file_fd = fd;
        pid_file_owned = 1;
        pid_file_report_take_over(fd);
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
    if (unlink(pid_file_path) < 0)
        return -1;
    pid_file_owned = 0;
    return 0;
}

// "remove_pid_file": an error names the file and the system's reason.
int pid_file_remove_cmd(ClientData, Tcl_Interp *interp, int, const char *[])
{
    if (pid_file_remove() == 0)
        return TCL_OK;
    Tcl_AppendResult(interp, "can't remove ", pid_file_path, ": ", Tcl_PosixError(interp), nullptr);
    return TCL_ERROR;
}
