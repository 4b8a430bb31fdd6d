// The daemon's diagnostics funnel: what it prints of a text that holds bytes
// a terminal would obey, and that a standard error nobody reads never makes
// it wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "log.h"

namespace {

struct Escape {
    const char *name;
    std::string text;
    std::string printed;
};

class LogEscape : public testing::TestWithParam<Escape> {};

TEST_P(LogEscape, ControlBytesArePrintedEscapedAndTheLineIsTheDaemons)
{
    const Escape &row = GetParam();
    EXPECT_EQ(log_escaped(row.text), row.printed);
    testing::internal::CaptureStderr();
    log_say("mixer: %s", row.text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "nuv_audioctl: mixer: " + row.printed + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogEscape,
    testing::Values(Escape{"plain", "volume \"PCM\"", "volume \"PCM\""},
                    Escape{"escape_and_bell", "Mic\x1b[2J\x07", "Mic\\x1b[2J\\x07"},
                    Escape{"line_end_and_return", "a\nb\rc", "a\\x0ab\\x0dc"},
                    Escape{"delete", "a\x7f", "a\\x7f"},
                    // U+009B, a UTF-8 terminal's one-byte control sequence introducer.
                    Escape{"c1_in_utf8", "a\xc2\x9b" "31m", "a\\x9b31m"},
                    // The same as a bare byte, which an 8-bit terminal obeys.
                    Escape{"bare_c1", "a\x9b" "31m \x85", "a\\x9b31m \\x85"},
                    // A UTF-8 character whose second byte lies in 0x80..0x9f is no control.
                    Escape{"utf8_with_c1_range_byte", "\xc4\x80 \xe2\x80\x94", "\xc4\x80 \xe2\x80\x94"},
                    Escape{"other_utf8", "Mikrofon \xc3\xa9 \xc2\xa0", "Mikrofon \xc3\xa9 \xc2\xa0"},
                    // A cut sequence: its lead byte passes, the byte after it is judged alone.
                    Escape{"cut_utf8", "\xe2\x80", "\xe2\\x80"}),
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

// Standard error is a blocking pipe that is full and never read, as when a
// controller starts the daemon with a pipe it does not drain.
class StalledPipe : public testing::Test {
protected:
    void SetUp() override
    {
        log_reset();
        ASSERT_EQ(pipe2(pipe_, O_NONBLOCK), 0);
        const std::string block(4096, 'x');
        while (write(pipe_[1], block.data(), block.size()) > 0)
            filled_ += block.size();
        ASSERT_EQ(errno, EAGAIN);
        // The daemon's standard error is an ordinary, blocking descriptor.
        ASSERT_EQ(fcntl(pipe_[1], F_SETFL, 0), 0);
        saved_ = dup(STDERR_FILENO);
        ASSERT_EQ(dup2(pipe_[1], STDERR_FILENO), STDERR_FILENO);
    }

    void TearDown() override
    {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(pipe_[0]);
        close(pipe_[1]);
        log_reset();
    }

    // Everything the pipe holds now.
    std::string read_all()
    {
        fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buffer[4096];
        ssize_t count;
        while ((count = read(pipe_[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(count));
        return text;
    }

    int pipe_[2] = {-1, -1};
    int saved_ = -1;
    std::size_t filled_ = 0;
};

TEST_F(StalledPipe, LinesWaitInABoundedQueueAndTheDroppedAreCountedOnceTheReaderReads)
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
    EXPECT_EQ(read_all(), std::string(filled_, 'x')) << "nothing was written into the full pipe";
    log_flush();
    EXPECT_EQ(read_all(), expected);
    EXPECT_EQ(log_queued(), 0u);
    EXPECT_EQ(watched, 0) << "watching ends once the queue is empty";
}

TEST_F(StalledPipe, AReaderThatHasGoneLosesTheLinesWithoutEndingOrBlocking)
{
    signal(SIGPIPE, SIG_IGN);  // as the daemon does before its first line
    log_say("first");
    ASSERT_EQ(log_queued(), 1u);
    close(pipe_[0]);
    pipe_[0] = -1;
    log_flush();
    EXPECT_EQ(log_queued(), 0u) << "a line that cannot be written at all is lost, not kept";
}

}  // namespace
