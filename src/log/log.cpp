// The daemon's diagnostics funnel (log.h).
#include "log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <new>

#include "visible.h"

namespace {

constexpr int LOG_FD = STDERR_FILENO;
constexpr const char *LOG_FD_PATH = "/proc/self/fd/2";  // the same file, opened anew
constexpr std::size_t QUEUE_LINES = 64;   // lines that may wait for a slow reader
constexpr std::size_t LINE_BYTES = 1024;  // a longer line is shortened; one under
                                          // PIPE_BUF goes into a pipe whole or not at all
constexpr const char *PREFIX = "nuv_audioctl: ";

// Standard error's file opened anew, non-blocking: a write on it takes what
// the reader has room for and never waits. LOG_FD itself is shared with
// whoever started the daemon, and O_NONBLOCK set on it would be set on the
// shell's terminal too; this open file description is the daemon's own.
struct OwnDescriptor {
    int fd = -1;         // the daemon's own descriptor; -1 when there is none
    dev_t device = 0;    // the file it was opened for (or tried for) ...
    ino_t inode = 0;     // ... so that a replaced standard error is seen
    bool tried = false;  // an open was tried for that file
};

struct LogState {
    std::deque<std::string> queue;    // lines not yet written in full, oldest first
    std::size_t written = 0;          // bytes of queue.front() already written
    std::size_t dropped = 0;          // lines dropped since the count was last said
    void (*watch)(bool on) = nullptr; // the event loop's watcher of LOG_FD
    bool watching = false;            // the watcher was last told "on"
    OwnDescriptor own;                // standard error's file, non-blocking
};

LogState log_state;

// True when a file's status describes the same file as another's.
bool same_file(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Closes the daemon's own descriptor of standard error's file; errno stays.
void close_own()
{
    const int error = errno;
    if (log_state.own.fd >= 0)
        close(log_state.own.fd);
    log_state.own = OwnDescriptor{};
    errno = error;
}

// The daemon's own non-blocking descriptor of the file STATUS describes,
// standard error's now; opened once per file, and checked to be that file.
// -1 when it cannot be had: a pipe whose reader has gone, a terminal or a
// pipe of another user, no /proc.
int own_descriptor(const struct stat &status)
{
    OwnDescriptor &own = log_state.own;
    if (own.tried && own.device == status.st_dev && own.inode == status.st_ino)
        return own.fd;
    close_own();
    own.tried = true;
    own.device = status.st_dev;
    own.inode = status.st_ino;
    const int error = errno;
    const int fd = open(LOG_FD_PATH, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 && fstat(fd, &opened) == 0 && same_file(opened, status))
        own.fd = fd;
    else if (fd >= 0)
        close(fd);
    errno = error;
    return own.fd;
}

// Without a descriptor of its own: written only when poll says the reader
// takes some now. A pipe that polls writable has a free page, so it takes
// a line of less than PIPE_BUF whole; a terminal whose output is stopped
// does not poll writable.
ssize_t write_when_ready(const char *data, std::size_t size)
{
    struct pollfd ready = {LOG_FD, POLLOUT, 0};
    const int count = poll(&ready, 1, 0);
    if (count == 0)
        errno = EAGAIN;
    return count <= 0 ? -1 : write(LOG_FD, data, size);
}

// Writes as much as the reader takes now: bytes written, or -1 with errno,
// EAGAIN when it takes nothing now. What standard error is decides how; it
// is looked at for every write (lines are few), since it may be replaced.
// A closed one fails at once and its lines are lost.
ssize_t write_now(const char *data, std::size_t size)
{
    struct stat status;
    if (fstat(LOG_FD, &status) < 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
        return write(LOG_FD, data, size);  // a file: a write never waits on a reader
    if (S_ISSOCK(status.st_mode))          // the journal's stream, another socket
        return send(LOG_FD, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int own = own_descriptor(status);  // a pipe, a terminal, another device
    return own >= 0 ? write(own, data, size) : write_when_ready(data, size);
}

// True for a failure that may pass: the line waits.
bool is_transient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Takes the first line off the queue; once the queue is empty, a count of
// dropped lines becomes the next line. Without memory for it, the count
// waits for the next line that drains the queue.
void pop_line()
{
    log_state.queue.pop_front();
    log_state.written = 0;
    if (!log_state.queue.empty() || log_state.dropped == 0)
        return;
    try {
        log_state.queue.push_back(std::string(PREFIX) + std::to_string(log_state.dropped) +
                                  " lines of standard error dropped: its reader did not read\n");
        log_state.dropped = 0;
    } catch (const std::bad_alloc &) {
    }
}

// Writes queued lines until the reader takes no more. A line that cannot
// be written at all is lost.
void drain()
{
    while (!log_state.queue.empty()) {
        const std::string &line = log_state.queue.front();
        const ssize_t count =
            write_now(line.data() + log_state.written, line.size() - log_state.written);
        if (count < 0 && is_transient(errno))
            return;
        if (count < 0)
            log_state.written = line.size();
        else
            log_state.written += static_cast<std::size_t>(count);
        if (log_state.written >= line.size())
            pop_line();
    }
}

// Asks the event loop to watch standard error exactly while lines wait.
void update_watch()
{
    const bool wanted = !log_state.queue.empty();
    if (log_state.watch == nullptr || wanted == log_state.watching)
        return;
    log_state.watching = wanted;
    log_state.watch(wanted);
}

// Queues one finished line (escaped, without its line end) and writes what
// the reader takes now.
void say(std::string line)
{
    if (line.size() >= LINE_BYTES)
        line.replace(LINE_BYTES - 4, std::string::npos, "...");
    if (log_state.queue.size() >= QUEUE_LINES) {
        ++log_state.dropped;
        return;
    }
    line += '\n';
    log_state.queue.push_back(std::move(line));
    drain();
    update_watch();
}

// Says a line built by make, keeping errno; a line that cannot be built
// (no memory) is counted as dropped.
template <typename Make>
void say_kept(Make make)
{
    const int error = errno;
    try {
        say(make());
    } catch (const std::bad_alloc &) {
        ++log_state.dropped;
    }
    errno = error;
}

}  // namespace

// Formats into a buffer first, so that the whole line goes out escaped and at once.
void log_say(const char *format, ...) noexcept
{
    const int error = errno;
    char buffer[LINE_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    errno = error;
    say_kept([&] { return PREFIX + visible_text(buffer); });
}

void log_line(const char *format, ...) noexcept
{
    const int error = errno;
    char buffer[LINE_BYTES];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    errno = error;
    say_kept([&] { return visible_text(buffer); });
}

void log_set_watcher(void (*watch)(bool on))
{
    log_state.watch = watch;
    log_state.watching = false;
    update_watch();
}

void log_flush() noexcept
{
    const int error = errno;
    drain();
    update_watch();
    errno = error;
}

std::size_t log_queued()
{
    return log_state.queue.size();
}

std::size_t log_dropped()
{
    return log_state.dropped;
}

void log_reset()
{
    if (log_state.watching && log_state.watch != nullptr)
        log_state.watch(false);
    close_own();
    log_state = LogState{};
}
