// The daemon's single-threaded notifier: file events reach their handlers
// as Tcl's own notifier delivers them, timeouts and alerts end a wait, and
// no notifier thread is started.
//
// The notifier is process-wide and must be installed before the first
// interpreter, so these tests have an executable and a main of their own;
// every case starts from a reset notifier, so they all run in one process.
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <tcl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "daemon.h"

namespace {

// Every call of a file handler: which one, and the mask it was given.
struct FileCall {
    int tag;
    int mask;
};
std::vector<FileCall> file_calls;

// What a handler is given: its tag and the descriptor it reads.
struct Watched {
    int tag;
    int fd;
};

// Records the call and reads what made the file readable, as a real
// handler does; otherwise the file would stay ready for ever.
void record_call(ClientData data, int mask)
{
    const Watched *watched = static_cast<const Watched *>(data);
    file_calls.push_back({watched->tag, mask});
    char byte;
    if (mask & TCL_READABLE)
        (void)!recv(watched->fd, &byte, 1, MSG_DONTWAIT);
}

// Serves one file event that is ready now, without waiting; true when one was.
bool serve_once()
{
    return Tcl_DoOneEvent(TCL_FILE_EVENTS | TCL_DONT_WAIT) != 0;
}

// Serves the file events that are ready now; a bound keeps a file that
// stays ready (a writable one) from holding the test for ever.
void serve_ready_files()
{
    for (int i = 0; i < 100 && serve_once(); i++) {
    }
}

int thread_count()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/task");
    while (const dirent *entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

// Waits a few times with a descriptor limit of one, then ends the process
// with status 0: reached only when the waits returned.
[[noreturn]] void wait_below_the_descriptor_limit()
{
    const rlimit one = {1, 1};
    setrlimit(RLIMIT_NOFILE, &one);
    const Tcl_Time limit = {1, 0};
    for (int turn = 0; turn < 3; turn++)
        Tcl_WaitForEvent(&limit);
    std::exit(0);
}

// A notifier as it was when it started: no file watched, no alert pending.
class NotifierWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifier_reset();
        file_calls.clear();
    }
};

// A connected datagram socket pair whose ends are closed with the fixture.
class NotifierTest : public NotifierWait {
protected:
    void SetUp() override
    {
        NotifierWait::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, ends_), 0);
    }
    void TearDown() override
    {
        Tcl_DeleteFileHandler(ends_[0]);
        Tcl_DeleteFileHandler(ends_[1]);
        serve_ready_files();
        close(ends_[0]);
        close(ends_[1]);
    }
    void send_one() { ASSERT_EQ(write(ends_[1], "x", 1), 1); }

    int ends_[2] = {-1, -1};
};

TEST_F(NotifierTest, ReadableSocketRunsItsHandlerWithTheReadableMask)
{
    Watched receiver = {1, ends_[0]};
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &receiver);
    serve_ready_files();
    EXPECT_TRUE(file_calls.empty()) << "nothing was sent yet";
    send_one();
    serve_ready_files();
    ASSERT_EQ(file_calls.size(), 1u);
    EXPECT_EQ(file_calls[0].tag, 1);
    EXPECT_EQ(file_calls[0].mask, TCL_READABLE);
}

TEST_F(NotifierTest, OnlyTheWantedConditionsAreReported)
{
    // The sending end is writable but not readable; asked for both, it
    // reports writable alone, and asked for readable only, nothing.
    Watched sender = {2, ends_[1]};
    Tcl_CreateFileHandler(ends_[1], TCL_READABLE | TCL_WRITABLE, record_call, &sender);
    EXPECT_TRUE(serve_once());
    ASSERT_EQ(file_calls.size(), 1u);
    EXPECT_EQ(file_calls[0].mask, TCL_WRITABLE);
    file_calls.clear();
    Tcl_CreateFileHandler(ends_[1], TCL_READABLE, record_call, &sender);
    EXPECT_FALSE(serve_once());
    EXPECT_TRUE(file_calls.empty());
}

TEST_F(NotifierTest, ReplacingAHandlerKeepsOneHandlerPerFile)
{
    Watched first = {1, ends_[0]};
    Watched replacement = {3, ends_[0]};
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &first);
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &replacement);
    send_one();
    serve_ready_files();
    ASSERT_EQ(file_calls.size(), 1u);
    EXPECT_EQ(file_calls[0].tag, 3);
}

TEST_F(NotifierTest, AnEventQueuedForADeletedHandlerDoesNothing)
{
    Watched receiver = {1, ends_[0]};
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &receiver);
    send_one();
    const Tcl_Time now = {0, 0};
    Tcl_WaitForEvent(&now);  // queues the event without serving it
    Tcl_DeleteFileHandler(ends_[0]);
    serve_ready_files();
    for (int i = 0; i < 10 && Tcl_ServiceEvent(TCL_FILE_EVENTS); i++) {
    }
    EXPECT_TRUE(file_calls.empty());
}

TEST_F(NotifierTest, AFileStaysQueuedOnceUntilItsHandlerRuns)
{
    Watched receiver = {1, ends_[0]};
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &receiver);
    send_one();
    const Tcl_Time now = {0, 0};
    Tcl_WaitForEvent(&now);
    Tcl_WaitForEvent(&now);
    for (int i = 0; i < 10 && Tcl_ServiceEvent(TCL_FILE_EVENTS); i++) {
    }
    EXPECT_EQ(file_calls.size(), 1u);
}

TEST_F(NotifierTest, TheNewestHandlerIsServedFirst)
{
    int second[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, second), 0);
    Watched older = {1, ends_[0]};
    Watched newer = {2, second[0]};
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &older);
    Tcl_CreateFileHandler(second[0], TCL_READABLE, record_call, &newer);
    send_one();
    ASSERT_EQ(write(second[1], "y", 1), 1);
    serve_ready_files();
    Tcl_DeleteFileHandler(second[0]);
    close(second[0]);
    close(second[1]);
    ASSERT_EQ(file_calls.size(), 2u);
    EXPECT_EQ(file_calls[0].tag, 2);
    EXPECT_EQ(file_calls[1].tag, 1);
}

TEST_F(NotifierTest, AWaitThatCannotStartEndsTheProcessInsteadOfSpinning)
{
    // With a descriptor limit below the number of watched files (the socket
    // and the alert descriptor) every wait fails at once with EINVAL; taken
    // for "nothing ready", the event loop would spin for ever.
    Watched receiver = {1, ends_[0]};
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &receiver);
    EXPECT_EXIT(wait_below_the_descriptor_limit(), ::testing::ExitedWithCode(1),
                "^nuv_audioctl: cannot wait for events: Invalid argument\n$");
}

TEST_F(NotifierTest, AResetForgetsWatchedFilesAndAPendingAlert)
{
    Watched receiver = {1, ends_[0]};
    Tcl_CreateFileHandler(ends_[0], TCL_READABLE, record_call, &receiver);
    send_one();
    Tcl_ThreadAlert(Tcl_GetCurrentThread());
    notifier_reset();
    // Neither the readable socket nor the alert ends this wait early.
    const Tcl_Time limit = {0, 50000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Tcl_WaitForEvent(&limit), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    serve_ready_files();
    EXPECT_TRUE(file_calls.empty()) << "the socket is no longer watched";
}

TEST_F(NotifierWait, ATimeoutEndsTheWaitNoSooner)
{
    const Tcl_Time limit = {0, 50000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Tcl_WaitForEvent(&limit), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST_F(NotifierWait, AnAlertEndsAWaitEarly)
{
    const Tcl_ThreadId waiting = Tcl_GetCurrentThread();
    std::thread alerter([waiting] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Tcl_ThreadAlert(waiting);
    });
    // Without the alert the wait would last its whole ten seconds.
    const Tcl_Time limit = {10, 0};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Tcl_WaitForEvent(&limit), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    alerter.join();
}

TEST_F(NotifierWait, TimersStillFireThroughTheEventLoop)
{
    int fired = 0;
    Tcl_CreateTimerHandler(
        20, [](ClientData data) { ++*static_cast<int *>(data); }, &fired);
    for (int turns = 0; fired == 0 && turns < 1000; turns++)
        Tcl_DoOneEvent(0);
    EXPECT_EQ(fired, 1);
}

TEST_F(NotifierWait, NoNotifierThreadIsStarted)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    ASSERT_EQ(Tcl_Eval(interp, "after 10 {set done 1}; vwait done"), TCL_OK);
    EXPECT_EQ(thread_count(), 1);
}

}  // namespace

int main(int argc, char **argv)
{
    notifier_install();
    Tcl_FindExecutable(argv[0]);  // starts the notifier of this thread, as the daemon's interpreter does
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
