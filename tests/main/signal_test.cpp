// The daemon's own signal(): result convention, restart rule, and that it
// replaces the C library's for every caller in the process.
#include <csignal>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tcl.h>
#include <unistd.h>

#include "daemon.h"

namespace {

volatile sig_atomic_t handled = 0;
void count_signal(int)
{
    handled = handled + 1;
}
void other_handler(int) {}

// Starts a child that signals this process after a pause, and then, after
// another pause, writes one byte into the pipe.
pid_t signal_then_write(int sig, int write_fd)
{
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        usleep(200 * 1000);
        kill(parent, sig);
        usleep(200 * 1000);
        (void)!write(write_fd, "x", 1);
        _exit(0);
    }
    return child;
}

}  // namespace

TEST(Signal, UncatchableSignalGivesSigErr)
{
    EXPECT_EQ(signal(SIGKILL, count_signal), SIG_ERR);
    EXPECT_EQ(signal(SIGSTOP, count_signal), SIG_ERR);
    EXPECT_EQ(signal(0, count_signal), SIG_ERR);
}

TEST(Signal, ReturnsThePreviousHandler)
{
    EXPECT_EQ(signal(SIGUSR1, count_signal), SIG_DFL);
    EXPECT_EQ(signal(SIGUSR1, other_handler), count_signal);
    EXPECT_EQ(signal(SIGUSR1, SIG_DFL), other_handler);
}

TEST(Signal, HandlerStaysInstalledAfterItRan)
{
    handled = 0;
    signal(SIGUSR2, count_signal);
    raise(SIGUSR2);
    raise(SIGUSR2);
    EXPECT_EQ(handled, 2);
}

TEST(Signal, AlarmInterruptsABlockingRead)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    signal(SIGALRM, count_signal);
    handled = 0;
    alarm(1);
    char c;
    errno = 0;
    EXPECT_EQ(read(fds[0], &c, 1), -1);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(handled, 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(Signal, OtherSignalsRestartABlockingRead)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    signal(SIGUSR1, count_signal);
    handled = 0;
    pid_t child = signal_then_write(SIGUSR1, fds[1]);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(handled, 1);
    waitpid(child, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

TEST(Signal, ReplacesTheLibraryFunctionForTheWholeProcess)
{
    // What libtcl (and anything else loaded) binds to is this definition.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "signal"), reinterpret_cast<void *>(&signal));
    // The interpreter ignores SIGPIPE as it is created.
    signal(SIGPIPE, SIG_DFL);
    Tcl_Interp *interp = Tcl_CreateInterp();
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_TRUE(now.sa_flags & SA_RESTART);
    Tcl_DeleteInterp(interp);
}

// The exit handler removes the pid file only when this process holds it: a
// copy that is refused, or stopped before it owns the file, must leave the
// running copy's file alone.
TEST(Signal, ExitHandlerRemovesOnlyThePidFileThisProcessHolds)
{
    EXPECT_EXIT(
        {
            pid_file_claim();
            exit_handler(SIGTERM);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_NE(access(PID_FILE_PATH, F_OK), 0) << "the holder's exit removes it";

    FILE *f = fopen(PID_FILE_PATH, "w");
    ASSERT_NE(f, nullptr);
    fputs("12345\n", f);
    fclose(f);
    EXPECT_EXIT(exit_handler(SIGTERM), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(access(PID_FILE_PATH, F_OK), 0) << "someone else's pid file stays";
}
