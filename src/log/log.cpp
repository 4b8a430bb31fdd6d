// The daemon's diagnostics funnel (log.h).
#include "log.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <new>

namespace {

constexpr int LOG_FD = STDERR_FILENO;
constexpr std::size_t QUEUE_LINES = 64;   // lines that may wait for a slow reader
constexpr std::size_t LINE_BYTES = 1024;  // a longer line is shortened: one write of a
                                          // line (under PIPE_BUF) never waits on a pipe
constexpr const char *PREFIX = "nuv_audioctl: ";

// What standard error is decides how it is written without waiting.
enum class Sink {
    Socket,    // a journal stream or another socket: send with MSG_DONTWAIT
    File,      // a regular file or a block device: a write never waits on a reader
    Waitable,  // a pipe, a terminal, another device: written only when poll says it takes it
};

struct LogState {
    std::deque<std::string> queue;    // lines not yet written in full, oldest first
    std::size_t written = 0;          // bytes of queue.front() already written
    std::size_t dropped = 0;          // lines dropped since the count was last said
    void (*watch)(bool on) = nullptr; // the event loop's watcher of LOG_FD
    bool watching = false;            // the watcher was last told "on"
};

LogState log_state;

// What kind of descriptor standard error is; a closed one counts as a file,
// whose writes fail at once and are lost.
Sink sink_of(int fd)
{
    struct stat status;
    if (fstat(fd, &status) < 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))
        return Sink::File;
    return S_ISSOCK(status.st_mode) ? Sink::Socket : Sink::Waitable;
}

// Writes as much as the reader takes now: bytes written, or -1 with errno,
// EAGAIN when it takes nothing now. The descriptor's own mode is left alone:
// it is shared with whoever started the daemon (a shell's terminal). What
// it is, is looked at for every write (lines are few): it may be replaced.
ssize_t write_now(const char *data, std::size_t size)
{
    switch (sink_of(LOG_FD)) {
    case Sink::Socket:
        return send(LOG_FD, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    case Sink::File:
        return write(LOG_FD, data, size);
    default: {
        // A pipe that polls writable has a free page, so it takes a line of
        // less than PIPE_BUF whole; a terminal whose output is stopped stops
        // polling writable long before its buffer is full.
        struct pollfd ready = {LOG_FD, POLLOUT, 0};
        const int count = poll(&ready, 1, 0);
        if (count == 0)
            errno = EAGAIN;
        return count <= 0 ? -1 : write(LOG_FD, data, size);
    }
    }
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

// The length of the UTF-8 sequence that starts at text[i], 0 when none does.
std::size_t utf8_length(const std::string &text, std::size_t i)
{
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4
                               : lead >= 0xe0               ? 3
                               : lead >= 0xc2               ? 2
                                                            : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
            return 0;
    return length;
}

// Appends one byte as \xNN.
void append_escaped(std::string &out, unsigned char byte)
{
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    out += escaped;
}

}  // namespace

// A valid UTF-8 sequence passes unless it encodes a C1 control; of a C1
// control's two bytes, the second is shown, as the bare byte would be.
std::string log_escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte >= 0x80 ? utf8_length(text, i) : 1;
        if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            append_escaped(out, static_cast<unsigned char>(text[i + 1]));
        } else if (byte < 0x20 || byte == 0x7f || (length == 0 && byte < 0xa0)) {
            append_escaped(out, byte);
        } else {
            out.append(text, i, length == 0 ? 1 : length);
        }
        i += length == 0 ? 1 : length;
    }
    return out;
}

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
    say_kept([&] { return PREFIX + log_escaped(buffer); });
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
    say_kept([&] { return log_escaped(buffer); });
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
    log_state = LogState{};
}
