// The simulator seen from other programs: clients built with each way of
// opening a file, the control tool, and an ordinary OSS mixer program.
#include "program.h"
#include "sim_mixer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace {

using Lines = std::vector<std::string>;

// Whether a program exited normally with the given status.
bool exited_with(const program_result &result, int status)
{
    // The -1 of a process that could not be made is ruled out before the wait macros take the
    // status apart.
    return result.status >= 0 && WIFEXITED(result.status) && WEXITSTATUS(result.status) == status;
}

// Whether an executable imports a symbol by that name (its dynamic string table holds it).
bool imports(const std::string &executable, const std::string &symbol)
{
    std::ifstream in(executable, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The NUL in front and behind makes the match whole, so "open" is not found inside "open64" or
    // "fopen". The "@" form accepts a name followed by its symbol version. The NUL is built as a
    // one-character std::string because a literal "\0" would be taken as an empty C string.
    return bytes.find(std::string(1, '\0') + symbol + '\0') != std::string::npos ||
           bytes.find(std::string(1, '\0') + symbol + "@") != std::string::npos;
}

// The tool takes the state file as its first argument, so it runs without the simulator's
// environment and works on the file directly.
program_result ctl(const SimMixer &sim, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {NUV_MIXER_SIM_CTL, sim.state_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return program_run(argv);
}

TEST(SimPrograms, EveryWayOfOpeningTheDeviceReachesTheSimulator)
{
    // A row is a client build, the argument that picks its call, and the C library symbol that
    // this pair must go through.
    struct {
        const char *client, *how, *entry;
    } cases[] = {
        {"sim_open_plain", "open", "open"},
        {"sim_open_plain", "openat", "openat"},
        {"sim_open_lfs", "open", "open64"},
        {"sim_open_lfs", "openat", "openat64"},
        {"sim_open_fortified", "open", "__open_2"},
        {"sim_open_fortified", "openat", "__openat_2"},
        {"sim_open_fortified_lfs", "open", "__open64_2"},
        {"sim_open_fortified_lfs", "openat", "__openat64_2"},
    };
    for (auto &c : cases) {
        std::string client = std::string(NUV_SIM_CLIENT_DIR) + "/" + c.client;
        SCOPED_TRACE(std::string(c.client) + " " + c.how);
        // Checked before the run: a client built without this import would still print the right
        // mask, but through another entry, and the row would prove nothing.
        ASSERT_TRUE(imports(client, c.entry)) << "the client does not exercise " << c.entry;
        // A new simulator for each row keeps the log down to one client's requests.
        SimMixer sim({"devmask 0x50"});
        program_result result = program_run({client, c.how}, sim.environment());
        EXPECT_TRUE(exited_with(result, 0)) << result.output;
        EXPECT_EQ(result.output, "devmask 0x50\n");
        // The log shows that both the open and the ioctl were answered by the simulator, which the
        // printed mask alone would not prove.
        EXPECT_EQ(sim.log_lines(), Lines({"OPEN", "READ_DEVMASK 0x50"}));
    }
}

TEST(SimPrograms, ClientsSeeInjectedFaults)
{
    std::string client = std::string(NUV_SIM_CLIENT_DIR) + "/sim_open_fortified";
    // This fault stops the client at its open; the second one lets the open succeed and fails the
    // ioctl after it, so the two failing branches of the client are both reached.
    SimMixer missing({"open_errno ENOENT"});
    program_result result = program_run({client, "open"}, missing.environment());
    EXPECT_EQ(result.output, "open fail ENOENT\n");
    SimMixer broken({"fail READ_DEVMASK ENXIO"});
    result = program_run({client, "openat"}, broken.environment());
    EXPECT_EQ(result.output, "ioctl fail ENXIO\n");
    EXPECT_EQ(broken.log_lines(), Lines({"OPEN", "READ_DEVMASK fail ENXIO"}));
}

TEST(SimPrograms, WithoutTheSimulatorAClientGetsTheRealDevice)
{
    std::string client = std::string(NUV_SIM_CLIENT_DIR) + "/sim_open_plain";
    SimMixer sim;
    // program_run drops inherited NUV_MIXER_SIM entries, so with the first entry alone the library
    // is loaded but is not told of a state file.
    program_result result = program_run({client, "open"}, {sim.environment().front()});  // LD_PRELOAD alone
    // Where the machine has a mixer the output depends on its hardware, so the text is compared
    // when there is none. The empty log below must hold in both cases.
    if (access("/dev/mixer", F_OK) != 0) {
        EXPECT_EQ(result.output, "open fail ENOENT\n");
    }
    EXPECT_EQ(sim.log_lines(), Lines{});
}

TEST(SimPrograms, ControlToolChangesAndShowsTheState)
{
    SimMixer sim;
    // The steps share one state and run in order, so a refused step expects the value an earlier
    // step left: "pcm loud" exits with 2 and pcm is still 0x2828. Levels are clamped per channel:
    // 150 becomes 100, which is 0x6464, and 0xff05 becomes 0x6405, as 0xff is cut to 0x64 while
    // 0x05 stays.
    struct {
        std::vector<std::string> args;
        int status;
        std::string key, value;  // what get(key) gives afterwards, when key is set
    } steps[] = {
        {{"set", "pcm", "40"}, 0, "pcm", "0x2828"},
        {{"set", "mic", "0x3c28"}, 0, "mic", "0x3c28"},
        {{"set", "line", "150"}, 0, "line", "0x6464"},
        {{"set", "line", "0xff05"}, 0, "line", "0x6405"},
        {{"set", "devmask", "0x50"}, 0, "devmask", "0x50"},
        {{"set", "recsrc", "0x40"}, 0, "recsrc", "0x40"},
        {{"set", "open_errno", "6"}, 0, "open_errno", "ENXIO"},
        {{"set", "open_errno", "none"}, 0, "open_errno", ""},
        {{"set", "recsrc_writes", "ignored"}, 0, "recsrc_writes", "ignored"},
        {{"set", "recsrc_writes", "taken"}, 0, "recsrc_writes", ""},
        {{"set", "recsrc_writes", "sometimes"}, 2, "recsrc_writes", ""},
        {{"fail", "WRITE_PCM", "EIO"}, 0, "fail WRITE_PCM", "EIO"},
        {{"fail", "WRITE_PCM", "EBUSY"}, 0, "fail WRITE_PCM", "EBUSY"},
        {{"unfail", "WRITE_PCM"}, 0, "fail WRITE_PCM", ""},
        {{"set", "pcm", "loud"}, 2, "pcm", "0x2828"},
        {{"set", "volume", "40"}, 2, "", ""},
        {{"fail", "WRITE_PCM", "EBOGUS"}, 2, "fail WRITE_PCM", ""},
        {{"get", "volume"}, 2, "", ""},
        {{"frobnicate"}, 2, "", ""},
        {{}, 2, "", ""},
    };
    for (auto &step : steps) {
        std::string command;
        for (auto &arg : step.args)
            command += arg + " ";
        program_result result = ctl(sim, step.args);
        EXPECT_TRUE(exited_with(result, step.status)) << command << "status " << result.status;
        // Steps without a key have no value to look up, such as an unknown command.
        if (!step.key.empty()) {
            EXPECT_EQ(sim.get(step.key), step.value) << command;
        }
    }
    // The tool prints the words "none" and "taken" for settings whose value SimMixer::get gives as
    // an empty string above.
    EXPECT_EQ(ctl(sim, {"get", "pcm"}).output, "0x2828\n");
    EXPECT_EQ(ctl(sim, {"get", "open_errno"}).output, "none\n");
    EXPECT_EQ(ctl(sim, {"get", "recsrc_writes"}).output, "taken\n");
    // The cleared open error, the default recsrc_writes and the removed fault have no line here.
    EXPECT_EQ(ctl(sim, {"show"}).output, "# simulated OSS mixer\ndevmask 0x50\nrecmask 0xc0\nrecsrc 0x40\n"
                                         "pcm 0x2828\nmic 0x3c28\nline 0x6405\n");
}

TEST(SimPrograms, ControlToolOnAMissingFileShowsTheDefaultMixer)
{
    SimMixer sim;
    // A name beside the simulator's own state file, where nothing has been made yet.
    std::string path = sim.state_path() + ".new";
    program_result result = program_run({NUV_MIXER_SIM_CTL, path, "get", "devmask"});
    // 0xd0 is 0x10 for pcm, 0x40 for line and 0x80 for mic.
    EXPECT_EQ(result.output, "0xd0\n");
    // Reading must leave the file unmade; the set that follows is what creates it.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(exited_with(program_run({NUV_MIXER_SIM_CTL, path, "set", "pcm", "10"}), 0));
    EXPECT_EQ(program_run({NUV_MIXER_SIM_CTL, path, "get", "pcm"}).output, "0x0a0a\n");
    unlink(path.c_str());
}

TEST(SimPrograms, AnOrdinaryMixerProgramSeesAPlausibleMixer)
{
    if (!program_installed("aumix"))
        GTEST_SKIP() << "aumix is not installed (tools/setup installs it)";
    // The left level is the low byte: 0x2d1e is 30 left (0x1e) and 45 right (0x2d). The recsrc
    // value 0x80 is the microphone's bit.
    SimMixer sim({"pcm 0x2d1e", "line 0x0a0a", "mic 0x1414", "recsrc 0x80"});
    program_result query = program_run({"aumix", "-q"}, sim.environment());
    ASSERT_TRUE(exited_with(query, 0)) << query.output;
    // Levels print left first; the recording source is marked R, the others P.
    EXPECT_EQ(query.output, "pcm 30, 45\nline 10, 10, P\nmic 20, 20, R\n");
    Lines log = sim.log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "OPEN");
    for (const char *line : {"READ_DEVMASK 0xd0", "READ_RECMASK 0xc0", "READ_PCM 0x2d1e", "READ_MIC 0x1414"})
        EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;

    // Sets pcm to 40, makes line a recording source, then sets its level to 25.
    program_result change = program_run({"aumix", "-w", "40", "-l", "R", "-l", "25"}, sim.environment());
    EXPECT_TRUE(exited_with(change, 0)) << change.output;
    EXPECT_EQ(sim.get("pcm"), "0x2828");
    EXPECT_EQ(sim.get("line"), "0x1919");
    // The line's bit 0x40 joins the microphone's 0x80, so the query below marks both with R.
    EXPECT_EQ(sim.get("recsrc"), "0xc0");
    query = program_run({"aumix", "-q"}, sim.environment());
    EXPECT_EQ(query.output, "pcm 40, 40\nline 25, 25, R\nmic 20, 20, R\n");
}

TEST(SimPrograms, AnOrdinaryMixerProgramLacksWhatTheMixerLacks)
{
    if (!program_installed("aumix"))
        GTEST_SKIP() << "aumix is not installed (tools/setup installs it)";
    // 0x90 keeps the bits of pcm (0x10) and mic (0x80) and leaves out line (0x40), so the query
    // must not list a line.
    SimMixer sim({"devmask 0x90", "recmask 0x80"});
    program_result query = program_run({"aumix", "-q"}, sim.environment());
    EXPECT_EQ(query.output, "pcm 50, 50\nmic 0, 0, R\n");
    SimMixer none({"open_errno ENOENT"});
    query = program_run({"aumix", "-q"}, none.environment());
    EXPECT_FALSE(exited_with(query, 0));
    EXPECT_EQ(query.output, "");
}

}  // namespace
