// The state: how its values are read, shown and rejected, and the file shared by its users.
#include "sim_state.h"

#include <gtest/gtest.h>

#include <sys/soundcard.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Applies a whole text the way sim_state_load does, line by line.
sim_state state_from_text(const std::string &text)
{
    sim_state state;
    // The defaults come first, so a text needs to name just what differs from them.
    sim_state_defaults(state);
    size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline reaches to the end of the text.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // The result is dropped on purpose of reading on: the "#" heading that sim_state_format
        // writes is passed here like the other lines.
        sim_state_apply_line(state, text.data() + start, end - start);
        start = end + 1;
    }
    return state;
}

std::string state_text(const sim_state &state)
{
    char buf[8192];
    size_t len = sim_state_format(state, buf, sizeof buf);
    // Built from the returned length, so this does not depend on a terminating NUL.
    return std::string(buf, len);
}

}  // namespace

TEST(SimStateFile, DefaultsAreThePcmLineMicMixerRecordingFromTheMicrophone)
{
    sim_state state;
    sim_state_defaults(state);
    // 0x3232 is level 50 on both channels. An open error, recsrc_writes and faults have no line
    // while they are at their defaults.
    EXPECT_EQ(state_text(state),
              "# simulated OSS mixer\ndevmask 0xd0\nrecmask 0xc0\nrecsrc 0x80\n"
              "pcm 0x3232\nmic 0x0000\nline 0x0000\n");
}

TEST(SimStateFile, LinesAreAKeyAndAValueWithBlanksAround)
{
    sim_state state;
    sim_state_defaults(state);
    // Covers a tab as separator, a carriage return at the end, several blanks between key and
    // value, and blanks after the value.
    for (const char *line : {"devmask 0x50", "recsrc\t0x40\r", "pcm   0x1e28  ", "fail WRITE_PCM  EIO"})
        EXPECT_EQ(sim_state_apply_line(state, line, strlen(line)), 0) << line;
    EXPECT_EQ(state.devmask, 0x50);
    EXPECT_EQ(state.recsrc, 0x40);
    EXPECT_EQ(state.pcm, 0x1e28);
    EXPECT_EQ(state.faults[sim_request_slot("WRITE_PCM")], EIO);
    // No line named recmask, so it keeps its default.
    EXPECT_EQ(state.recmask, 0xc0);
    const char unknown[] = "volume 0x6464";
    // The results differ: 0 for an applied line, 1 for a key that is not known, and -1 for a line
    // that cannot be used, such as a blank one.
    EXPECT_EQ(sim_state_apply_line(state, unknown, strlen(unknown)), 1);
    EXPECT_EQ(sim_state_apply_line(state, "  ", 2), -1);
}

TEST(SimStateFile, FormattedStateReadsBackTheSame)
{
    sim_state state;
    sim_state_defaults(state);
    state.devmask = 0x90;
    state.recmask = 0x80;
    // Zero differs from the default 0x80, so it survives the round trip only if the text states
    // it.
    state.recsrc = 0;
    state.mic = 0x3c28;
    state.open_errno = ENOENT;
    ASSERT_EQ(sim_state_apply(state, "recsrc_writes", "ignored"), 0);
    ASSERT_EQ(sim_state_apply(state, "fail", "READ_DEVMASK ENXIO"), 0);
    ASSERT_EQ(sim_state_apply(state, "fail", "WRITE_RECSRC EBUSY"), 0);

    std::string text = state_text(state);
    EXPECT_NE(text.find("open_errno ENOENT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("recsrc_writes ignored\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fail READ_DEVMASK ENXIO\n"), std::string::npos) << text;
    sim_state again = state_from_text(text);
    EXPECT_EQ(state_text(again), text);
    // Comparing the bytes of the whole struct also catches a field that the text form leaves out,
    // which the comparison of texts above could not show.
    EXPECT_EQ(memcmp(&again, &state, sizeof state), 0);
}

TEST(SimStateFile, FaultsAreReplacedPerRequestAndRemovedByUnfail)
{
    sim_state state;
    sim_state_defaults(state);
    ASSERT_EQ(sim_state_apply(state, "fail", "WRITE_PCM EIO"), 0);
    // A request has one slot for its fault, so this second errno replaces EIO and does not join
    // it.
    ASSERT_EQ(sim_state_apply(state, "fail", "WRITE_PCM EBUSY"), 0);
    ASSERT_EQ(sim_state_apply(state, "fail", "READ_MIC ENXIO"), 0);
    char value[32];
    ASSERT_EQ(sim_state_value(state, "fail WRITE_PCM", value, sizeof value), 0);
    EXPECT_STREQ(value, "EBUSY");

    ASSERT_EQ(sim_state_apply(state, "unfail", "WRITE_PCM"), 0);
    // A request without a fault has no value, which is reported as -1 and not as an empty text.
    EXPECT_EQ(sim_state_value(state, "fail WRITE_PCM", value, sizeof value), -1);
    ASSERT_EQ(sim_state_value(state, "fail READ_MIC", value, sizeof value), 0);
    EXPECT_STREQ(value, "ENXIO");
    EXPECT_EQ(sim_state_apply(state, "unfail", "WRITE_PCM"), 0);  // nothing left to remove
}

TEST(SimStateFile, EveryMixerRequestCanBeMadeToFailAndNoOther)
{
    sim_state state;
    sim_state_defaults(state);
    // Name and slot must lead back to each other for the whole range, and each name must be
    // accepted by "fail".
    for (int slot = 0; slot < SIM_REQUESTS; slot++) {
        char name[SIM_REQUEST_NAME_MAX];
        sim_request_name(slot, name);
        EXPECT_EQ(sim_request_slot(name), slot) << name;
        ASSERT_EQ(sim_state_apply(state, "fail", (std::string(name) + " EIO").c_str()), 0) << name;
    }
    // The overload that takes a mixer number and a direction must find the same slot as the name,
    // or a fault set by name would miss the real request.
    EXPECT_EQ(sim_request_slot(SOUND_MIXER_DEVMASK, false), sim_request_slot("READ_DEVMASK"));
    EXPECT_EQ(sim_request_slot(SOUND_MIXER_PCM, true), sim_request_slot("WRITE_PCM"));
    EXPECT_EQ(sim_request_slot(SOUND_MIXER_OUTMASK, false), sim_request_slot("READ_OUTMASK"));
    // SOUND_MIXER_NRDEVICES is the count of devices, one past the last device number, so it has no
    // slot.
    EXPECT_EQ(sim_request_slot(SOUND_MIXER_NRDEVICES, false), -1);
    for (const char *name : {"REQ3", "READ_NOTHING", "WRITE_", "READ_pcm", "ioctl"})
        EXPECT_EQ(sim_request_slot(name), -1) << name;
}

TEST(SimStateFile, OpenErrnoIsClearedByNoneOrZero)
{
    sim_state state;
    sim_state_defaults(state);
    for (const char *clear : {"none", "0"}) {
        // The error is set again for each word, so the second round does not pass on what the
        // first one cleared.
        ASSERT_EQ(sim_state_apply(state, "open_errno", "EACCES"), 0);
        EXPECT_EQ(state.open_errno, EACCES);
        ASSERT_EQ(sim_state_apply(state, "open_errno", clear), 0);
        EXPECT_EQ(state.open_errno, 0) << clear;
    }
}

TEST(SimStateFile, UnusableValuesAreRejectedAndChangeNothing)
{
    // Among these, 0x10000 is one past the largest 16-bit word, "0xd0 0x10" has a second value,
    // and lower-case request names are not accepted.
    const char *bad[][2] = {
        {"devmask", "zz"},       {"devmask", "0xd0 0x10"}, {"devmask", "-1"},
        {"recsrc", ""},          {"pcm", "0x10000"},       {"pcm", "loud"},
        {"open_errno", "EBOGUS"}, {"open_errno", "-3"},    {"fail", "READ_DEVMASK"},
        {"recsrc_writes", "1"},  {"recsrc_writes", ""},
        {"fail", "read_devmask EIO"}, {"fail", "READ_DEVMASK EIO extra"},
        {"fail", "A_REQUEST_NAME_FAR_TOO_LONG EIO"}, {"fail", "READ_NOTHING EIO"}, {"unfail", "bad name"},
    };
    for (auto &entry : bad) {
        sim_state state;
        sim_state_defaults(state);
        // A copy of the whole state, so that a half-applied value in a field other than the named
        // one is noticed too.
        sim_state before = state;
        EXPECT_EQ(sim_state_apply(state, entry[0], entry[1]), -1) << entry[0] << " " << entry[1];
        EXPECT_EQ(memcmp(&before, &state, sizeof state), 0) << entry[0] << " " << entry[1];
    }
}

TEST(SimStateFile, LevelValuesAreWordsInHexOrOneLevelForBothChannels)
{
    // Hex text is a whole word, clamped byte by byte: 0x00c8 has 200 in its low byte, which
    // becomes 100, or 0x64. Decimal text is one level for both channels: 40 is 0x28, giving
    // 0x2828, and -5 is raised to 0.
    struct {
        const char *text;
        int word;
    } cases[] = {
        {"0x2828", 0x2828}, {"0x3c28", 0x3c28}, {"0X0a00", 0x0a00}, {"40", 0x2828}, {"0", 0},
        {"100", 0x6464},    {"150", 0x6464},    {"-5", 0},          {"0xff00", 0x6400}, {"0x00c8", 0x0064},
    };
    for (auto &c : cases) {
        // No case expects -1, so a parse that reports success without storing a word is caught.
        int word = -1;
        ASSERT_EQ(sim_level_parse(c.text, word), 0) << c.text;
        EXPECT_EQ(word, c.word) << c.text;
    }
}

TEST(SimStateFile, ErrnoNamesAndNumbersBothWork)
{
    // An error of 0 means the text was not understood. Case matters, so "enxio" gives 0 although
    // "ENXIO" is known.
    struct {
        const char *text;
        int error;
    } cases[] = {
        {"ENXIO", ENXIO}, {"ENOENT", ENOENT}, {"EIO", EIO},     {"EBUSY", EBUSY}, {"EINVAL", EINVAL},
        {"EACCES", EACCES}, {"ENODEV", ENODEV}, {"EPERM", EPERM}, {"EBADF", EBADF}, {"6", ENXIO},
        {"ENOTTY", ENOTTY}, {"EBOGUS", 0},     {"", 0},         {"enxio", 0},     {"0", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(sim_errno_parse(c.text), c.error) << c.text;
    char buf[16];
    EXPECT_STREQ(sim_errno_name(EBUSY, buf, sizeof buf), "EBUSY");
    // A number without a known name comes back as its digits.
    EXPECT_STREQ(sim_errno_name(4000, buf, sizeof buf), "4000");
}

// A temporary folder for state files, removed with its content.
class SimStateShared : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp replaces the XXXXXX in place.
        char pattern[] = "/tmp/nuv_sim_state.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const char *name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(SimStateShared, AChangeThroughOneMappingIsSeenThroughAnother)
{
    const std::string file = path("state");
    sim_state *one = sim_state_map(file.c_str(), true);
    // A second mapping of the same file plays the part of another process: the values below can
    // reach it through nothing but the shared file.
    sim_state *two = sim_state_map(file.c_str(), true);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(sim_state_get(two->pcm), 0x3232) << "a new file is the default mixer";
    ASSERT_EQ(sim_state_change(*one, "pcm", "40"), 0);
    ASSERT_EQ(sim_state_change(*one, "fail", "WRITE_MIC EBUSY"), 0);
    // Mapped fields are read through sim_state_get because others may change them meanwhile; the
    // private copy in loaded below is read directly.
    EXPECT_EQ(sim_state_get(two->pcm), 0x2828);
    EXPECT_EQ(sim_state_get(two->faults[sim_request_slot("WRITE_MIC")]), EBUSY);
    // A refused change through the second mapping must leave the value 0x2828 that the load below
    // finds.
    EXPECT_EQ(sim_state_change(*two, "pcm", "loud"), -1);
    sim_state loaded;
    ASSERT_EQ(sim_state_load(file.c_str(), loaded), 0);
    EXPECT_EQ(loaded.pcm, 0x2828);
    sim_state_unmap(one);
    sim_state_unmap(two);
}

TEST_F(SimStateShared, AMissingFileIsTheDefaultMixerAndOnlyAMappingMakesIt)
{
    const std::string file = path("missing");
    sim_state state;
    // A value that is not the default, so the load has to fill in the state itself to pass.
    state.pcm = 0;
    ASSERT_EQ(sim_state_load(file.c_str(), state), 0);
    EXPECT_EQ(state.pcm, 0x3232);
    EXPECT_FALSE(std::filesystem::exists(file));
    // Cleared so that the ENOENT seen below comes from the mapping call.
    errno = 0;
    // With false the mapping may not create the file, and a missing one is an error, unlike for
    // sim_state_load.
    EXPECT_EQ(sim_state_map(file.c_str(), false), nullptr);
    EXPECT_EQ(errno, ENOENT);
    sim_state *made = sim_state_map(file.c_str(), true);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(sim_state_get(made->devmask), 0xd0);
    sim_state_unmap(made);
}

TEST_F(SimStateShared, AFileThatIsNoStateIsRefused)
{
    // Three ways to be wrong: text, a file that is too short, and one of exactly the expected
    // size, an unsigned followed by a sim_state, which can be told apart by its content alone.
    struct {
        const char *name;
        std::string content;
    } cases[] = {{"text", "devmask 0xd0\npcm 0x3232\n"},
                 {"short", "NMS1"},
                 {"same_size", std::string(sizeof(unsigned) + sizeof(sim_state), 'x')}};
    for (auto &c : cases) {
        const std::string file = path(c.name);
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before it is loaded.
        std::ofstream(file) << c.content;
        sim_state state;
        errno = 0;
        EXPECT_EQ(sim_state_load(file.c_str(), state), -1) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
        errno = 0;
        // Even when allowed to create a file, the mapping must refuse an existing one that holds
        // something else.
        EXPECT_EQ(sim_state_map(file.c_str(), true), nullptr) << c.name;
        EXPECT_EQ(errno, EINVAL) << c.name;
    }
}
