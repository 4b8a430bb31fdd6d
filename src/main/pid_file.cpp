// The pid file: one running copy, and only that copy ever removes it.
//
// The running copy keeps its pid file open and locked (flock) for its whole
// life; the lock, not the file's existence, tells that a copy runs. A file
// that nobody holds was left by a copy that was killed (or by a power loss:
// /var/tmp survives reboots) and is taken over, but only when it is plainly
// ours: /var/tmp is shared by every local user, so a file another user made
// there, or a second name of some other file, is never adopted; and only
// when it is empty or holds a pid, so that a path given by mistake
// (--pid-file /etc/hosts) never truncates or removes someone's file.
#include "daemon.h"
#include "log.h"
#include "one_copy.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr mode_t PID_FILE_MODE = 0644;
constexpr int PID_FILE_ATTEMPTS = 10;  // owners that may end while we wait
constexpr off_t PID_FILE_MAX_SIZE = 12;  // "2147483647\n" and a byte to spare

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

// What a file at the pid file's path holds, as far as adopting it goes.
enum class PidFileContent {
    empty,   // nothing: just created, or by a copy killed before it wrote
    pid,     // digits (at most one line end after them) that make a pid
    text,    // anything else that is printable text
    binary,  // anything else
};

// Judges the content; a pid, when it holds one, in *pid. A file longer
// than any pid file is judged by its first bytes alone.
PidFileContent pid_file_content(int fd, pid_t *pid)
{
    char text[PID_FILE_MAX_SIZE + 1] = {};
    struct stat st;
    const ssize_t got = fstat(fd, &st) == 0 ? pread(fd, text, sizeof text, 0) : -1;
    if (got == 0 && st.st_size == 0)
        return PidFileContent::empty;
    const size_t length = got > 0 ? static_cast<size_t>(got) : 0;
    size_t digits = 0;
    while (digits < length && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    const bool line_end_only = digits + 1 == length && text[digits] == '\n';
    if (got > 0 && st.st_size == got && digits > 0 && digits <= 10 && (digits == length || line_end_only)) {
        const long value = std::strtol(text, nullptr, 10);
        if (value > 0 && value <= INT_MAX) {
            *pid = static_cast<pid_t>(value);
            return PidFileContent::pid;
        }
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f)
            return PidFileContent::binary;
    }
    return PidFileContent::text;
}

// The pid a pid file holds; -1 for anything else, so that no stray byte of
// it is ever shown or used.
pid_t pid_file_recorded_pid(int fd)
{
    pid_t pid = -1;
    return pid_file_content(fd, &pid) == PidFileContent::pid ? pid : -1;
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

// What /proc/PID/exe links to; "" when it cannot be read.
std::string executable_path(const std::string &pid)
{
    char path[PATH_MAX + 16] = {};
    const ssize_t got = readlink(("/proc/" + pid + "/exe").c_str(), path, sizeof path - 1);
    return got > 0 ? std::string(path, static_cast<size_t>(got)) : "";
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

// A refused start names the file and why, and leaves everything as it was.
[[noreturn]] void pid_file_cannot_create(const std::string &why)
{
    log_say("%s: %s", pid_file_path, why.c_str());
    std::fputs("Can't create pid file\n", stdout);
    std::fflush(stdout);
    log_flush();
    _exit(1);
}

// The lock on fd is held by someone. A running copy makes this start
// "Another copy" (status 0); any other holder, or one that cannot be
// proven a copy, is named and refused (status 1). Returns only when the
// holder let go meanwhile.
void pid_file_held(int fd)
{
    pid_t holder = pid_file_lock_holder(fd);
    if (holder == 0)
        return;  // released since our attempt: try again
    if (holder < 0) {
        // No /proc/locks: believe the file only when it names a copy.
        const pid_t recorded = pid_file_recorded_pid(fd);
        if (recorded > 0 && recorded != getpid() && one_copy_judge(recorded) == CopyJudgement::copy)
            one_copy_another();
        pid_file_cannot_create("locked by a process this one cannot see, not known to be a copy of nuv_audioctl");
    }
    switch (one_copy_judge(holder)) {
    case CopyJudgement::copy:
        log_say("%s is held by another copy, pid %d", pid_file_path, static_cast<int>(holder));
        one_copy_another();
    case CopyJudgement::gone:
        return;  // it ended since /proc/locks named it: try again
    case CopyJudgement::unreadable:
        pid_file_cannot_create("locked by pid " + std::to_string(holder) +
                               ", whose program this user cannot read: not known to be a copy of nuv_audioctl");
    case CopyJudgement::other:
        break;
    }
    pid_file_cannot_create("locked by another program (" + one_copy_holder_text(holder) +
                           "), not by a copy of nuv_audioctl");
}

// Why something that is no regular file, or a file of the kernel's own
// (/proc, /sys), cannot be the pid file; "" when it may be one. Only what a
// user could have left in a shared folder is worth removing.
std::string pid_file_not_a_file(const struct stat &st, const struct statfs *fs)
{
    if (S_ISLNK(st.st_mode))
        return "a symbolic link stands in its place";
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return "is not a regular file; remove it if no copy runs";
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    if (fs != nullptr && (fs->f_type == PROC_SUPER_MAGIC || fs->f_type == SYSFS_MAGIC))
        return "is not a regular file";
    return "";
}

// Why an existing file may not be adopted as ours, or "" when it may: it
// must be a regular file with no other name, owned by this user, and hold
// nothing or a pid.
std::string pid_file_not_ours(int fd)
{
    struct stat st;
    struct statfs fs;
    if (fstat(fd, &st) < 0 || fstatfs(fd, &fs) < 0)
        return std::strerror(errno);
    const std::string not_a_file = pid_file_not_a_file(st, &fs);
    if (!not_a_file.empty())
        return not_a_file;
    if (st.st_nlink != 1)
        return "it has " + std::to_string(st.st_nlink) +
               " names (a hard link to another file?); remove it if no copy runs";
    if (st.st_uid != geteuid())
        return "it belongs to another user (uid " + std::to_string(st.st_uid) +
               "); remove it if no copy runs";
    pid_t pid = -1;
    switch (pid_file_content(fd, &pid)) {
    case PidFileContent::text:
        return "holds text that is no pid";
    case PidFileContent::binary:
        return "holds data that is no pid";
    default:
        return "";
    }
}

// Looks at what stands at the path before opening it: a device is never
// opened (an open may act on it: a terminal, a tape), a link never
// followed, whoever owns it.
void pid_file_check_before_open()
{
    struct stat st;
    if (lstat(pid_file_path, &st) < 0)
        return;  // missing: the open creates it, or says why it cannot
    struct statfs fs;
    const std::string why = pid_file_not_a_file(st, statfs(pid_file_path, &fs) == 0 ? &fs : nullptr);
    if (!why.empty())
        pid_file_cannot_create(why);
}

// Opens the pid file, never through a link, creating it when missing;
// never blocks, whatever kind of file stands there.
int pid_file_open()
{
    return open(pid_file_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, PID_FILE_MODE);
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
    const int fd = open(pid_file_path, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    if (pid_file_lock_holder(fd) > 0)
        pid_file_held(fd);
    close(fd);
}

// The line that says a file left behind is taken over, with its pid; an
// empty file (one just created) needs no word.
void pid_file_report_take_over(int fd)
{
    const pid_t previous = pid_file_recorded_pid(fd);
    if (previous > 0)
        log_say("taking over the pid file of a copy that no longer runs (%d)", static_cast<int>(previous));
}

}  // namespace

// Judged by the executable alone: a name is anyone's to take.
CopyJudgement one_copy_judge(pid_t pid)
{
    const std::string id = std::to_string(pid);
    struct stat self, other;
    if (stat("/proc/self/exe", &self) < 0)
        return CopyJudgement::unreadable;
    if (stat(("/proc/" + id + "/exe").c_str(), &other) < 0)
        return kill(pid, 0) < 0 && errno == ESRCH ? CopyJudgement::gone : CopyJudgement::unreadable;
    if (self.st_dev == other.st_dev && self.st_ino == other.st_ino)
        return CopyJudgement::copy;
    // A copy that runs the executable an upgrade since replaced: the link
    // names our own path, marked deleted.
    const std::string own = executable_path("self");
    if (!own.empty() && executable_path(id) == own + " (deleted)")
        return CopyJudgement::copy;
    return CopyJudgement::other;
}

// "pid 4242, flock", or why the holder cannot be told.
std::string one_copy_holder_text(pid_t pid)
{
    if (pid <= 0)
        return "a process this one cannot see";
    const std::string name = process_name(pid);
    return "pid " + std::to_string(pid) + (name.empty() ? "" : ", " + name);
}

// A refused start leaves everything as it was.
void one_copy_another()
{
    std::fputs("Another copy of nuv_audioctl seems to run\n", stdout);
    std::fflush(stdout);
    log_flush();
    _exit(0);
}

// Makes this process the one running copy, or ends it: "Another copy ..."
// with status 0 when a running copy holds the pid file, "Can't create pid
// file" with status 1 when the file cannot be created or written or is
// not ours to take.
void pid_file_claim(const char *path)
{
    if (std::snprintf(pid_file_path, sizeof pid_file_path, "%s", path) >= static_cast<int>(sizeof pid_file_path))
        pid_file_cannot_create(std::strerror(ENAMETOOLONG));
    for (int attempt = 0; attempt < PID_FILE_ATTEMPTS; ++attempt) {
        pid_file_check_before_open();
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
