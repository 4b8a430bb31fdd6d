// The emulated device as this process sees it through open and ioctl, with
// the simulator preloaded into the test process (ctest sets LD_PRELOAD).
#include "sim_mixer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Outcome of one request: the int it gave back, or the errno it failed with.
struct reply {
    // Filled on failure too, with whatever the word holds after the call, so a test can check that
    // a failed request left its argument alone.
    int value;  // the int after the request, when it succeeded
    int error;  // 0 on success
};

// A test with its own simulated mixer, pointed at from this process.
class SimDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOLOAD gives a handle only if the library is already in the process. A plain dlopen
        // would load it here, too late to stand in front of the C library's open and ioctl.
        void *loaded = dlopen(SimMixer::preload_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(loaded, nullptr)
            << "the simulator is not preloaded: run through ctest, or with LD_PRELOAD="
            << SimMixer::preload_path();
        // The successful dlopen took one more reference; this gives it back and the preloaded
        // library stays.
        dlclose(loaded);
    }

    // Makes the mixer of this test, with the given state lines, and opens it.
    void open_mixer(std::initializer_list<std::string> lines = {})
    {
        // Table tests call this once per case, so the descriptor of the previous case is closed
        // before its mixer is replaced.
        if (fd_ >= 0)
            close(fd_);
        // emplace destroys the previous mixer first, so a reference taken from sim() does not
        // outlive the next open_mixer.
        sim_.emplace(lines);
        // Must come before the open: a descriptor belongs to the mixer this process pointed at
        // when it was opened.
        sim_->apply_to_this_process();
        fd_ = open("/dev/mixer", O_RDWR);
        ASSERT_GE(fd_, 0) << strerror(errno);
        // The open has logged its own line by now. Clearing it lets tests compare the whole log
        // with just the requests they make.
        sim_->clear_log();
    }

    // Runs before the fixture's members are destroyed, so the descriptor goes first and the mixer
    // after it.
    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

    // Sends the address of its own copy of value, so the caller's argument never changes and the
    // device's answer comes back only in the reply. Needs an open fd_.
    reply request(unsigned long code, int value = 0)
    {
        // Cleared so that an errno left by an earlier call cannot pass for the error of this one.
        errno = 0;
        int result = ioctl(fd_, code, &value);
        return result == 0 ? reply{value, 0} : reply{value, errno};
    }

    // Valid only after open_mixer; before that the optional is empty and dereferencing it is
    // undefined. Tests that build a local SimMixer do not use it.
    SimMixer &sim() { return *sim_; }

    std::optional<SimMixer> sim_;
    // -1 means nothing to close. A test that closes fd_ itself puts -1 back, or TearDown would
    // close a number that may by then belong to something else.
    int fd_ = -1;
};

using Lines = std::vector<std::string>;

// A request number as the log names one it does not know.
std::string hex(unsigned long code)
{
    // Room enough for a 64-bit number: 2 characters of prefix, 16 digits and the terminator make
    // 19.
    char buf[24];
    snprintf(buf, sizeof buf, "0x%lx", code);
    return buf;
}

TEST_F(SimDevice, OpenGivesAnOrdinaryDescriptorAndIsLogged)
{
    // A mixer of its own instead of open_mixer, which would clear the OPEN line that this test
    // checks at the end.
    SimMixer sim;
    sim.apply_to_this_process();
    int fd = open("/dev/mixer", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << strerror(errno);
    // Asks the kernel, so the number has to be a real descriptor and O_CLOEXEC must have been
    // passed on.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    struct stat st{};
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "close released the descriptor";
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sim.log_lines(), Lines({"OPEN"}));
}

TEST_F(SimDevice, OpenFailsWithTheConfiguredErrno)
{
    // strerrorname_np turns errno back into its name, so one string configures the failure, checks
    // it and predicts the log line.
    for (const char *name : {"ENOENT", "ENXIO", "EACCES", "ENODEV", "EBUSY"}) {
        SimMixer sim({std::string("open_errno ") + name});
        sim.apply_to_this_process();
        errno = 0;
        EXPECT_EQ(open("/dev/mixer", O_RDWR), -1) << name;
        EXPECT_STREQ(strerrorname_np(errno), name);
        // access fails along with open while an errno is configured, but leaves no log line: the
        // log below holds the open alone.
        EXPECT_EQ(access("/dev/mixer", F_OK), -1) << name;
        EXPECT_EQ(sim.log_lines(), Lines({std::string("OPEN fail ") + name}));
    }
}

TEST_F(SimDevice, DeviceCanBeTakenAwayAndGivenBackWhileProgramsRun)
{
    open_mixer();
    EXPECT_EQ(access("/dev/mixer", R_OK | W_OK), 0);
    // Changed in the state after the process was pointed at it; the next open obeys without
    // another apply_to_this_process.
    sim().set("open_errno", "ENOENT");
    EXPECT_EQ(open("/dev/mixer", O_RDWR), -1);
    EXPECT_EQ(errno, ENOENT);
    sim().set("open_errno", "none");
    int fd = open("/dev/mixer", O_RDWR);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(sim().log_lines(), Lines({"OPEN fail ENOENT", "OPEN"}));
}

TEST_F(SimDevice, ReadOnlyRequestsReportTheStateFile)
{
    // Mask bits are 0x10 for PCM, 0x40 for LINE and 0x80 for MIC, so 0x90 is PCM and MIC. A level
    // holds left in the low byte and right in the high one: 0x3c28 is left 40, right 60.
    open_mixer({"devmask 0x90", "recmask 0x80", "recsrc 0x00", "mic 0x3c28"});
    struct {
        unsigned long code;
        int value;
        const char *log;
    } cases[] = {
        {SOUND_MIXER_READ_DEVMASK, 0x90, "READ_DEVMASK 0x90"},
        {SOUND_MIXER_READ_RECMASK, 0x80, "READ_RECMASK 0x80"},
        {SOUND_MIXER_READ_RECSRC, 0x00, "READ_RECSRC 0x0"},
        {SOUND_MIXER_READ_STEREODEVS, 0x90, "READ_STEREODEVS 0x90"},
        {SOUND_MIXER_READ_CAPS, 0, "READ_CAPS 0x0"},
        {SOUND_MIXER_READ_MIC, 0x3c28, "READ_MIC 0x3c28"},
    };
    for (auto &c : cases) {
        sim().clear_log();
        // Starts from -1 so that an expected 0, as for the caps and the record source, has to be
        // written by the device.
        reply r = request(c.code, -1);
        EXPECT_EQ(r.error, 0) << c.log;
        EXPECT_EQ(r.value, c.value) << c.log;
        EXPECT_EQ(sim().log_lines(), Lines({c.log}));
    }
}

TEST_F(SimDevice, LevelWritesAreClampedPerChannelStoredAndReadBack)
{
    // Each byte is limited to 100 (0x64) by itself: 0x9696 asks for 150 on both sides and stores
    // 0x6464, while 0x28ff keeps its right 40 and cuts left 255 to 100, giving 0x2864.
    struct {
        unsigned long write, read;
        const char *key, *name;
        int in, stored;
    } cases[] = {
        {SOUND_MIXER_WRITE_PCM, SOUND_MIXER_READ_PCM, "pcm", "PCM", 0x1e1e, 0x1e1e},
        {SOUND_MIXER_WRITE_PCM, SOUND_MIXER_READ_PCM, "pcm", "PCM", 0x9696, 0x6464},
        {SOUND_MIXER_WRITE_MIC, SOUND_MIXER_READ_MIC, "mic", "MIC", 0x3c28, 0x3c28},  // left 40, right 60
        {SOUND_MIXER_WRITE_MIC, SOUND_MIXER_READ_MIC, "mic", "MIC", 0x28ff, 0x2864},
        {SOUND_MIXER_WRITE_LINE, SOUND_MIXER_READ_LINE, "line", "LINE", 0xc800, 0x6400},
        {SOUND_MIXER_WRITE_LINE, SOUND_MIXER_READ_LINE, "line", "LINE", 0x7fff0000, 0x0000},  // only 16 bits count
        {SOUND_MIXER_WRITE_PCM, SOUND_MIXER_READ_PCM, "pcm", "PCM", 0x0064, 0x0064},
    };
    for (auto &c : cases) {
        // A new mixer for each case, so a level stored by the case before cannot make a lost write
        // look right.
        open_mixer();
        char in[16], stored[16], read_log[32];
        // Three spellings: the log has the request as sent, before clamping and without padding,
        // and the state pads to four digits. 0x0064 is logged as 0x64 and stored as 0x0064.
        snprintf(in, sizeof in, "0x%x", c.in);
        snprintf(stored, sizeof stored, "0x%04x", c.stored);
        snprintf(read_log, sizeof read_log, "READ_%s 0x%x", c.name, c.stored);
        reply w = request(c.write, c.in);
        EXPECT_EQ(w.error, 0) << c.name << " " << in;
        EXPECT_EQ(w.value, c.stored) << c.name << " " << in;  // the write reports what the device took
        EXPECT_EQ(request(c.read).value, c.stored) << c.name << " " << in;
        EXPECT_EQ(sim().get(c.key), stored);
        EXPECT_EQ(sim().log_lines(), Lines({std::string("WRITE_") + c.name + " " + in, read_log}));
    }
}

// A source write keeps only the channels of the record mask; a device that
// ignores source writes answers as if done and keeps its source.
TEST_F(SimDevice, RecordSourceWritesStoreWhatTheDeviceTakes)
{
    // What is kept is the request and the record mask combined bit by bit: 0xff with 0xc0 selects
    // 0xc0, and PCM (0x10) with 0xc0 selects nothing. In the last row the default source, MIC,
    // stays although LINE was asked for.
    struct {
        const char *state;
        int in, selected;
    } cases[] = {
        {"recmask 0xc0", SOUND_MASK_MIC, SOUND_MASK_MIC},
        {"recmask 0xc0", SOUND_MASK_LINE, SOUND_MASK_LINE},
        {"recmask 0xc0", 0xff, SOUND_MASK_MIC | SOUND_MASK_LINE},
        {"recmask 0xc0", SOUND_MASK_PCM, 0},
        {"recmask 0x40", SOUND_MASK_MIC, 0},
        {"recmask 0x40", SOUND_MASK_MIC | SOUND_MASK_LINE, SOUND_MASK_LINE},
        {"recsrc_writes ignored", SOUND_MASK_LINE, SOUND_MASK_MIC},
    };
    for (auto &c : cases) {
        open_mixer({c.state});
        reply r = request(SOUND_MIXER_WRITE_RECSRC, c.in);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.value, c.selected) << c.state << " in " << c.in;
        EXPECT_EQ(request(SOUND_MIXER_READ_RECSRC).value, c.selected) << c.state << " in " << c.in;
        char logged[32];
        snprintf(logged, sizeof logged, "WRITE_RECSRC 0x%x", c.in);
        EXPECT_EQ(sim().log_lines().at(0), logged);
    }
}

TEST_F(SimDevice, ChannelsTheMixerLacksFailWithEinval)
{
    // Each mask leaves out the channel its row asks for: 0xc0 has no PCM, 0x90 no LINE, 0x50 no
    // MIC. The last two rows fail even with the mask bit for the channel set or other channels
    // present.
    struct {
        const char *devmask;
        unsigned long code;
        const char *log;
    } cases[] = {
        {"devmask 0xc0", SOUND_MIXER_READ_PCM, "READ_PCM fail EINVAL"},
        {"devmask 0xc0", SOUND_MIXER_WRITE_PCM, "WRITE_PCM fail EINVAL"},
        {"devmask 0x90", SOUND_MIXER_READ_LINE, "READ_LINE fail EINVAL"},
        {"devmask 0x50", SOUND_MIXER_WRITE_MIC, "WRITE_MIC fail EINVAL"},
        {"devmask 0xd0", SOUND_MIXER_READ_VOLUME, "READ_VOLUME fail EINVAL"},  // not a channel of this mixer
        {"devmask 0xff", SOUND_MIXER_WRITE_CD, "WRITE_CD fail EINVAL"},        // only PCM, LINE and MIC have levels
    };
    for (auto &c : cases) {
        // Three different levels, none equal to the 0x0505 sent below, so a refused write that
        // still stored something would show, whichever channel it hit.
        open_mixer({c.devmask, "pcm 0x1111", "mic 0x2222", "line 0x3333"});
        reply r = request(c.code, 0x0505);
        EXPECT_EQ(r.error, EINVAL) << c.log;
        EXPECT_EQ(sim().log_lines(), Lines({c.log}));
        EXPECT_EQ(sim().get("pcm"), "0x1111");
        EXPECT_EQ(sim().get("mic"), "0x2222");
        EXPECT_EQ(sim().get("line"), "0x3333");
    }
}

TEST_F(SimDevice, RequestsThatAreNoMixerRequestFailWithEinval)
{
    open_mixer();
    // The write request has its top bit set, so as an int it is negative and widening it to a
    // 64-bit unsigned long fills the upper half with ones. The device must still recognise it and
    // log it by name.
    int devmask_write = static_cast<int>(MIXER_WRITE(SOUND_MIXER_DEVMASK));
    struct {
        unsigned long code;
        std::string log;
    } cases[] = {
        {static_cast<unsigned long>(devmask_write), "WRITE_DEVMASK fail EINVAL"},
        {SOUND_MIXER_INFO, hex(SOUND_MIXER_INFO) + " fail EINVAL"},
        {TCGETS, "0x5401 fail EINVAL"},
    };
    for (auto &c : cases) {
        sim().clear_log();
        EXPECT_EQ(request(c.code).error, EINVAL) << c.log;
        EXPECT_EQ(sim().log_lines(), Lines({c.log}));
    }
    // The refused WRITE_DEVMASK must not have touched the default mask.
    EXPECT_EQ(sim().get("devmask"), "0xd0");
}

TEST_F(SimDevice, InjectedFaultsFailEveryTimeAndChangeNothing)
{
    // A fault line names the request and then the errno, by name or by number: 5 is EIO on Linux,
    // and the log gives the name in both cases.
    struct {
        const char *fault;
        unsigned long code;
        int error;
        const char *log;
    } cases[] = {
        {"fail READ_DEVMASK ENXIO", SOUND_MIXER_READ_DEVMASK, ENXIO, "READ_DEVMASK fail ENXIO"},
        {"fail WRITE_RECSRC EBUSY", SOUND_MIXER_WRITE_RECSRC, EBUSY, "WRITE_RECSRC fail EBUSY"},
        {"fail WRITE_PCM EIO", SOUND_MIXER_WRITE_PCM, EIO, "WRITE_PCM fail EIO"},
        {"fail READ_MIC EPERM", SOUND_MIXER_READ_MIC, EPERM, "READ_MIC fail EPERM"},
        {"fail READ_RECMASK 5", SOUND_MIXER_READ_RECMASK, EIO, "READ_RECMASK fail EIO"},
    };
    for (auto &c : cases) {
        open_mixer({c.fault});
        // Two attempts show that a fault is not used up by the first request it fails.
        for (int attempt = 0; attempt < 2; attempt++) {
            reply r = request(c.code, 0x4040);
            EXPECT_EQ(r.error, c.error) << c.fault;
            EXPECT_EQ(r.value, 0x4040) << c.fault;  // the int is left alone
        }
        EXPECT_EQ(sim().log_lines(), Lines({c.log, c.log}));
        // 0x3232 (50 on both sides) and 0x80 (MIC) are the defaults, so neither failed write
        // reached the state.
        EXPECT_EQ(sim().get("pcm"), "0x3232");
        EXPECT_EQ(sim().get("recsrc"), "0x80");
        EXPECT_EQ(request(SOUND_MIXER_READ_LINE).error, 0) << "other requests still work";
    }
}

TEST_F(SimDevice, ChangesByAnotherWriterAreSeenOnTheNextRequest)
{
    open_mixer();
    EXPECT_EQ(request(SOUND_MIXER_READ_PCM).value, 0x3232);
    sim().set("pcm", "0x3c28");
    EXPECT_EQ(request(SOUND_MIXER_READ_PCM).value, 0x3c28);
    // A fault can be set and lifted while the descriptor stays open; the same write fails in
    // between and succeeds afterwards.
    sim().set("fail", "WRITE_PCM EIO");
    EXPECT_EQ(request(SOUND_MIXER_WRITE_PCM, 0x0a0a).error, EIO);
    sim().set("unfail", "WRITE_PCM");
    EXPECT_EQ(request(SOUND_MIXER_WRITE_PCM, 0x0a0a).error, 0);
    // 0x50 drops the MIC bit, so a channel that existed at the open is refused from now on.
    sim().set("devmask", "0x50");
    EXPECT_EQ(request(SOUND_MIXER_READ_MIC).error, EINVAL);
}

// Changes from outside, mixed with the process's own writes: each must be
// seen by the very next request.
TEST_F(SimDevice, EveryOneOfManyQuickChangesIsSeen)
{
    open_mixer();
    for (int level = 0; level <= 100; level++) {
        // A single decimal number sets both channels: 7 reads back as 0x0707.
        sim().set("pcm", std::to_string(level));
        ASSERT_EQ(request(SOUND_MIXER_READ_PCM).value, level | level << 8) << "after set " << level;
        // Runs against level, so the process's own write usually differs from the outside value
        // before it and a stale read is noticed.
        const int own = 100 - level;
        ASSERT_EQ(request(SOUND_MIXER_WRITE_PCM, own | own << 8).value, own | own << 8);
        ASSERT_EQ(request(SOUND_MIXER_READ_PCM).value, own | own << 8) << "after own write " << own;
    }
}

TEST_F(SimDevice, EachDescriptorServesTheMixerItWasOpenedOn)
{
    open_mixer({"pcm 0x0101"});
    SimMixer other({"pcm 0x0202"});
    // Moves only later opens to the other mixer; fd_ was opened before and keeps its own.
    other.apply_to_this_process();
    const int second = open("/dev/mixer", O_RDWR);
    ASSERT_GE(second, 0);
    int word = 0;
    EXPECT_EQ(ioctl(second, SOUND_MIXER_READ_PCM, &word), 0);
    EXPECT_EQ(word, 0x0202);
    EXPECT_EQ(request(SOUND_MIXER_READ_PCM).value, 0x0101);
    EXPECT_EQ(sim().log_lines(), Lines({"READ_PCM 0x101"})) << "each open logs where it was told at the open";
    close(second);
    // Closing one device descriptor must leave the other one attached to its mixer.
    EXPECT_EQ(request(SOUND_MIXER_READ_PCM).value, 0x0101);
}

TEST_F(SimDevice, RequestsLeaveTheLowDescriptorNumbersFree)
{
    // open returns the lowest free number, so opening and closing /dev/null tells which number the
    // next open should get.
    const int before = open("/dev/null", O_RDONLY);
    ASSERT_GE(before, 0);
    close(before);
    open_mixer();
    close(fd_);
    fd_ = -1;
    const int reopened = open("/dev/mixer", O_RDWR);
    EXPECT_EQ(reopened, before) << "the device gets the lowest free number, as a real one";
    // Handed to the fixture so that request() uses it and TearDown closes it.
    fd_ = reopened;
    request(SOUND_MIXER_WRITE_PCM, 0x0505);
    request(SOUND_MIXER_READ_PCM);
    const int after = open("/dev/null", O_RDONLY);
    EXPECT_EQ(after, before + 1) << "a request kept a low descriptor open";
    close(after);
}

// Four writers change four channels at once: this process, a thread of it,
// a forked child (which shares the mapping) and another program changing
// the state from outside. A write that read the state before another
// writer's change and stored it after would undo that change; the last
// level of every writer must survive.
TEST_F(SimDevice, WritersInThreadsAndForkedProcessesLoseNoChange)
{
    open_mixer();
    request(SOUND_MIXER_WRITE_PCM, 0x0101);  // the library holds its lock descriptor before the fork
    const int fd = fd_;
    // Writes levels 0 to 99 and then last, which differs per writer (11, 22, 33), so the final
    // value tells whose write survived. It calls ioctl directly on a copied descriptor number, the
    // same in parent and child.
    auto write_levels = [fd](unsigned long code, int last) {
        for (int i = 0; i <= 100; i++) {
            const int level = i == 100 ? last : i;
            int word = level | level << 8;
            ioctl(fd, code, &word);
        }
    };
    // Forked before the threads start, because a child gets only the calling thread and would
    // inherit any lock another thread held at that moment.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        write_levels(SOUND_MIXER_WRITE_LINE, 11);
        // _exit leaves at once, without the test framework's cleanup or a second flush of output
        // buffered before the fork.
        _exit(0);
    }
    std::thread other([&] { write_levels(SOUND_MIXER_WRITE_MIC, 22); });
    std::thread outside([this] {
        // Ends on level 100, which is even, so the mask must finish as 0x40.
        for (int level = 0; level <= 100; level++)
            sim().set("recmask", level % 2 == 0 ? "0x40" : "0xc0");
    });
    write_levels(SOUND_MIXER_WRITE_PCM, 33);
    other.join();
    outside.join();
    int status = 0;
    // The child's writes must be over before the levels are read, just as both threads are joined
    // first.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(request(SOUND_MIXER_READ_LINE).value, 11 | 11 << 8);
    EXPECT_EQ(request(SOUND_MIXER_READ_MIC).value, 22 | 22 << 8);
    EXPECT_EQ(request(SOUND_MIXER_READ_PCM).value, 33 | 33 << 8);
    EXPECT_EQ(request(SOUND_MIXER_READ_RECMASK).value, 0x40);
}

TEST_F(SimDevice, OpeningAMissingStateFileMakesTheDefaultMixer)
{
    open_mixer({"pcm 0x0101"});
    // The file goes while fd_ is still open on it. The next open makes a new one with defaults, so
    // 0x0101 must not come back.
    std::filesystem::remove(sim().state_path());
    const int again = open("/dev/mixer", O_RDWR);
    ASSERT_GE(again, 0) << strerror(errno);
    int word = 0;
    EXPECT_EQ(ioctl(again, SOUND_MIXER_READ_PCM, &word), 0);
    EXPECT_EQ(word, 0x3232);
    close(again);
    EXPECT_EQ(sim().get("pcm"), "0x3232");
    EXPECT_EQ(sim().get("devmask"), "0xd0");
}

TEST_F(SimDevice, AFileThatIsNoStateDoesNotOpen)
{
    SimMixer sim;
    // One line that is fine as a setting but is not a whole state file. The temporary stream is
    // closed at the end of the statement, so the text is on disk before the open.
    std::ofstream(sim.state_path(), std::ios::trunc) << "devmask 0x50\n";
    sim.apply_to_this_process();
    EXPECT_EQ(open("/dev/mixer", O_RDWR), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sim.log_lines(), Lines({"OPEN fail EINVAL"}));
}

TEST_F(SimDevice, ChangesKeepTheFileInPlaceAndMakeNoOtherFiles)
{
    open_mixer();
    struct stat before{};
    ASSERT_EQ(stat(sim().state_path().c_str(), &before), 0);
    request(SOUND_MIXER_WRITE_PCM, 0x2020);
    sim().set("mic", "0x0505");
    struct stat after{};
    ASSERT_EQ(stat(sim().state_path().c_str(), &after), 0);
    // The same inode means that changes are written into the file itself and not into a copy
    // renamed over it, which open descriptors and mappings would not follow.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_size, after.st_size);
    for (auto &entry : std::filesystem::directory_iterator(std::filesystem::path(sim().state_path()).parent_path())) {
        std::string name = entry.path().filename();
        EXPECT_TRUE(name == "state" || name == "log") << name;
    }
}

TEST_F(SimDevice, OtherPathsAndDescriptorsPassThroughUntouched)
{
    open_mixer();
    std::string file = sim().state_path() + ".other";
    // The mode is an optional argument that matters only with O_CREAT, so this open shows whether
    // it is passed on.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the mode argument reached the C library";
    fd = openat(AT_FDCWD, file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // FIONREAD on a regular file gives the bytes left after the read position, here all 3. The -1
    // shows that the kernel filled it in.
    int pending = -1;
    EXPECT_EQ(ioctl(fd, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 3);
    close(fd);
    unlink(file.c_str());

    EXPECT_EQ(open("/dev/mixer2", O_RDWR), -1);  // only the exact path is the device
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sim().log_lines(), Lines{});
}

TEST_F(SimDevice, ClosedDeviceNumberIsAnOrdinaryDescriptorAgain)
{
    open_mixer();
    int number = fd_;
    close(fd_);
    fd_ = -1;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // pipe is not intercepted: only close can have forgotten the number
    // pipe takes the lowest free numbers, so its read end lands on the number the device just had.
    ASSERT_EQ(fds[0], number);
    ASSERT_EQ(write(fds[1], "xy", 2), 2);
    int pending = -1;
    // If the number still counted as the device, this would fail with EINVAL and leave a log line,
    // as requests unknown to the mixer do.
    EXPECT_EQ(ioctl(fds[0], FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 2);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(sim().log_lines(), Lines{});
}

TEST_F(SimDevice, WithoutTheStateVariableTheRealDeviceIsOpened)
{
    unsetenv("NUV_MIXER_SIM");
    unsetenv("NUV_MIXER_SIM_LOG");
    errno = 0;
    int fd = open("/dev/mixer", O_RDWR | O_CLOEXEC);
    // Saved before the second open can overwrite errno.
    int error = errno;
    // The system call itself, past every library entry, says what the real device does.
    int direct = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/dev/mixer", O_RDWR | O_CLOEXEC));
    int direct_error = errno;
    // Compares the two outcomes instead of expecting one, so the test holds on machines with and
    // without a mixer device.
    EXPECT_EQ(fd >= 0, direct >= 0);
    if (fd < 0) {
        EXPECT_EQ(error, direct_error);
    }
    if (fd >= 0)
        close(fd);
    if (direct >= 0)
        close(direct);
}

}  // namespace
