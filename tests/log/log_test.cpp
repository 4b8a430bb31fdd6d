// The daemon's diagnostics funnel: what it prints of a text that holds bytes
// a terminal would obey, and that a standard error whose reader is slow or
// gone never makes it wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "log.h"
#include "visible.h"

namespace {

struct Escape {
    const char *name;
    std::string text;
    std::string printed;
};

class LogEscape : public testing::TestWithParam<Escape> {};

TEST_P(LogEscape, ControlBytesAndNoUtf8ArePrintedEscapedAndTheLineIsTheDaemons)
{
    const Escape &row = GetParam();
    EXPECT_EQ(visible_text(row.text), row.printed);
    testing::internal::CaptureStderr();
    log_say("mixer: %s", row.text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nuv_audioctl: mixer: " + row.printed + "\n");
}

// Each byte that is not printed as it is, is printed as \xNN: what was
// sent can be told from what is shown, and no decoder that is more lenient
// than the rule (one that takes overlong forms or surrogates) finds a
// control character in what passed.
INSTANTIATE_TEST_SUITE_P(
    Texts, LogEscape,
    testing::Values(Escape{"plain", "volume \"PCM\"", "volume \"PCM\""},
                    Escape{"escape_and_bell", "Mic\x1b[2J\x07", "Mic\\x1b[2J\\x07"},
                    Escape{"line_end_and_return", "a\nb\rc", "a\\x0ab\\x0dc"},
                    Escape{"delete", "a\x7f", "a\\x7f"},
                    // U+0080 and U+009B, a UTF-8 terminal's one-byte control sequence introducer.
                    Escape{"c1_in_utf8", "\xc2\x80 a\xc2\x9b" "31m", "\\xc2\\x80 a\\xc2\\x9b31m"},
                    // U+009F (APC: a terminal swallows what follows), the last C1
                    // control, and U+00A0, the first character after them.
                    Escape{"last_c1_in_utf8", "\xc2\x9f" "x \xc2\xa0", "\\xc2\\x9fx \xc2\xa0"},
                    // The same as bare bytes, which an 8-bit terminal obeys.
                    Escape{"bare_c1", "a\x9b" "31m \x85", "a\\x9b31m \\x85"},
                    // A UTF-8 character whose second byte lies in 0x80..0x9f is no control.
                    Escape{"utf8_with_c1_range_byte", "\xc4\x80 \xe2\x80\x94", "\xc4\x80 \xe2\x80\x94"},
                    Escape{"other_utf8", "Mikrofon \xc3\xa9 \xef\xbf\xbd \xf0\x9f\x8e\xa7",
                           "Mikrofon \xc3\xa9 \xef\xbf\xbd \xf0\x9f\x8e\xa7"},
                    // The lowest and highest of each length, and the last before the surrogates.
                    Escape{"utf8_bounds", "\xe0\xa0\x80 \xed\x9f\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
                           "\xe0\xa0\x80 \xed\x9f\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
                    // Latin-1 or a byte that never starts a character.
                    Escape{"no_utf8_byte", "caf\xe9 \xff \xc0", "caf\\xe9 \\xff \\xc0"},
                    // Cut sequences: at the end, and before a plain byte.
                    Escape{"cut_utf8", "\xe2\x80", "\\xe2\\x80"},
                    Escape{"cut_four_bytes", "\xf0\x9f\x8e", "\\xf0\\x9f\\x8e"},
                    Escape{"cut_before_text", "\xe2\x82(", "\\xe2\\x82("},
                    // Overlong forms of CSI (U+009B) and of '/'.
                    Escape{"overlong_two_bytes", "\xc0\xaf \xc1\x9b", "\\xc0\\xaf \\xc1\\x9b"},
                    Escape{"overlong_three_bytes", "\xe0\x80\x9b" "2J", "\\xe0\\x80\\x9b2J"},
                    Escape{"overlong_four_bytes", "\xf0\x80\x80\x9b" "2J", "\\xf0\\x80\\x80\\x9b2J"},
                    // Overlong forms of a letter, which no decoder should read as one.
                    Escape{"overlong_letter", "\xe0\x81\x81 \xf0\x80\x81\x81",
                           "\\xe0\\x81\\x81 \\xf0\\x80\\x81\\x81"},
                    // A surrogate whose last byte is CSI.
                    Escape{"surrogate", "\xed\xa0\x9b" "2J", "\\xed\\xa0\\x9b2J"},
                    // Beyond U+10FFFF, and lead bytes that start none.
                    Escape{"past_unicode", "\xf4\x90\x80\x80 \xf5\x80\x80\x80",
                           "\\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80"}),
    [](const testing::TestParamInfo<Escape> &info) { return std::string(info.param.name); });

TEST(Log, KeepsErrno)
{
    testing::internal::CaptureStderr();
    errno = ENXIO;
    log_say("a line");
    log_line("another");
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nuv_audioctl: a line\nanother\n");
}

// A funnel write that waits would hold the test for good: the alarm ends
// the test process then, long after a write that does not wait returns.
constexpr unsigned WAIT_LIMIT_SECONDS = 20;

// Standard error is a blocking pipe or stream socket (the journal) that is
// full and never read, as when a controller starts the daemon with a pipe
// it does not drain.
enum class Kind { pipe, socket };

class StalledReader : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        log_reset();
        if (GetParam() == Kind::pipe)
            ASSERT_EQ(pipe2(ends_, O_NONBLOCK), 0);
        else
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends_), 0);
        const std::string block(4096, 'x');
        ssize_t count;
        while ((count = write(ends_[1], block.data(), block.size())) > 0)
            filled_ += static_cast<std::size_t>(count);
        ASSERT_EQ(errno, EAGAIN);
        // The daemon's standard error is an ordinary, blocking descriptor.
        ASSERT_EQ(fcntl(ends_[1], F_SETFL, 0), 0);
        saved_ = dup(STDERR_FILENO);
        ASSERT_EQ(dup2(ends_[1], STDERR_FILENO), STDERR_FILENO);
        alarm(WAIT_LIMIT_SECONDS);
    }

    void TearDown() override
    {
        alarm(0);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        for (int fd : ends_)
            if (fd >= 0)
                close(fd);
        log_reset();
    }

    // Everything the reading end holds now.
    std::string read_all()
    {
        fcntl(ends_[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[4096];
        ssize_t count;
        while ((count = read(ends_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(count));
        return text;
    }

    int ends_[2] = {-1, -1};  // [0] the reader's, [1] the daemon's standard error
    int saved_ = -1;
    std::size_t filled_ = 0;
};

TEST_P(StalledReader, LinesWaitInABoundedQueueAndTheDroppedAreCountedOnceTheReaderReads)
{
    int watched = 0;
    static int *watched_at;
    watched_at = &watched;
    log_set_watcher([](bool on) { *watched_at += on ? 1 : -1; });
    for (int i = 0; i < 100; ++i)
        log_say("line %d", i);
    EXPECT_EQ(watched, 1) << "the event loop is asked to watch standard error while lines wait";
    EXPECT_EQ(log_queued(), 64u);
    EXPECT_EQ(log_dropped(), 36u);

    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += "nuv_audioctl: line " + std::to_string(i) + "\n";
    expected += "nuv_audioctl: 36 lines of standard error dropped: its reader did not read\n";
    // The reader drains what was there; the lines then go out in order.
    EXPECT_EQ(read_all(), std::string(filled_, 'x')) << "nothing was written into the full reader";
    log_flush();
    EXPECT_EQ(read_all(), expected);
    EXPECT_EQ(log_queued(), 0u);
    EXPECT_EQ(watched, 0) << "watching ends once the queue is empty";
}

TEST_P(StalledReader, AReaderThatHasGoneLosesTheLinesWithoutEndingOrBlocking)
{
    signal(SIGPIPE, SIG_IGN);  // as the daemon does before its first line
    log_say("first");
    ASSERT_EQ(log_queued(), 1u);
    close(ends_[0]);
    ends_[0] = -1;
    log_flush();
    EXPECT_EQ(log_queued(), 0u) << "a line that cannot be written at all is lost, not kept";
}

INSTANTIATE_TEST_SUITE_P(Readers, StalledReader, testing::Values(Kind::pipe, Kind::socket),
                         [](const testing::TestParamInfo<Kind> &info) {
                             return std::string(info.param == Kind::pipe ? "pipe" : "stream_socket");
                         });

// Reads what the terminal holds, waiting up to the timeout for the first bytes.
std::string read_terminal(int terminal, int timeout_ms)
{
    std::string text;
    char buffer[4096];
    struct pollfd readable = {terminal, POLLIN, 0};
    while (poll(&readable, 1, text.empty() ? timeout_ms : 0) == 1) {
        const ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

// Standard error is a terminal whose reader reads a little now and then: it
// polls writable with room for less than a line, where a blocking write of
// the line would wait for the reader.
TEST(SlowTerminal, ALineTakesWhatRoomThereIsAndTheRestWaitsWhileTheDaemonGoesOn)
{
    log_reset();
    int terminal = -1;  // the reader's side
    int device = -1;    // the daemon's standard error, an ordinary blocking descriptor
    ASSERT_EQ(openpty(&terminal, &device, nullptr, nullptr, nullptr), 0);
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    const int saved = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(device, STDERR_FILENO), STDERR_FILENO);
    alarm(WAIT_LIMIT_SECONDS);

    // The reader reads a few bytes before each line, far fewer than the
    // lines bring.
    const std::string text(900, 'm');
    std::string shown;
    int short_of_room = 0;  // lines that did not go whole though the terminal polled writable
    for (int i = 0; i < 30; ++i) {
        char buffer[8];
        const ssize_t count = read(terminal, buffer, sizeof buffer);
        if (count > 0)
            shown.append(buffer, static_cast<size_t>(count));
        struct pollfd ready = {device, POLLOUT, 0};
        const bool writable = poll(&ready, 1, 0) == 1 && log_queued() == 0;
        log_say("%02d %s", i, text.c_str());
        short_of_room += writable && log_queued() > 0;
    }
    EXPECT_GT(short_of_room, 0) << "the terminal never had room for less than a line";

    // Once the reader reads all, every line arrives whole and in order.
    std::string expected;
    for (int i = 0; i < 30; ++i) {
        char number[4];
        std::snprintf(number, sizeof number, "%02d", i);
        expected += "nuv_audioctl: " + std::string(number) + " " + text + "\r\n";
    }
    for (int round = 0; round < 100 && log_queued() > 0; ++round) {
        shown += read_terminal(terminal, 100);
        log_flush();
    }
    shown += read_terminal(terminal, 200);
    alarm(0);
    EXPECT_EQ(log_queued(), 0u);
    EXPECT_EQ(shown, expected);

    dup2(saved, STDERR_FILENO);
    close(saved);
    close(terminal);
    close(device);
    log_reset();
}

}  // namespace
