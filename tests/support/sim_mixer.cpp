/*
 * Keeps a simulated OSS mixer in a temporary folder as a state file and a request log, which the
 * preloaded library finds through environment entries. The constructor writes the starting state;
 * set then changes the shared state through a mapping, while get loads a fresh copy for each call.
 * SimFolder owns the folder: its destructor first unsets watched entries of this process that
 * point into it, then deletes it.
 */
#include "sim_mixer.h"

#include "sim_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#if !defined(NUV_MIXER_SIM_LIBRARY) || !defined(NUV_MIXER_SIM_PRELOAD)
#error "NUV_MIXER_SIM_LIBRARY and NUV_MIXER_SIM_PRELOAD must name the built simulator library"
#endif

namespace {

// The folder temporary mixers go in: $TMPDIR when set, else /tmp.
std::string sim_temp_root()
{
    const char *tmpdir = getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

}  // namespace

std::string sim_make_folder(const std::string &prefix)
{
    std::string pattern = sim_temp_root() + "/" + prefix + ".XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy with its own
    // terminating null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp " << pattern << ": " << strerror(errno);
        return "";
    }
    return buf.data();
}

SimFolder::SimFolder(const std::string &prefix, std::vector<const char *> watched)
    : path_(sim_make_folder(prefix)), watched_(std::move(watched))
{
}

SimFolder::~SimFolder()
{
    // With an empty path the prefix below would be just "/" and would match every absolute path in
    // the watched entries.
    if (path_.empty())
        return;
    for (const char *name : watched_) {
        const char *value = getenv(name);
        // The slash makes the folder's name match whole, not as the start of a longer one. An
        // entry pointed at another mixer since then stays set.
        if (value != nullptr && std::string(value).rfind(path_ + "/", 0) == 0)
            unsetenv(name);
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Writes the state over the defaults, and an empty log, in the folder.
SimMixer::SimMixer(const std::vector<std::string> &state_lines)
{
    if (folder_.path().empty())
        return;
    state_path_ = folder_.path() + "/state";
    log_path_ = folder_.path() + "/log";

    sim_state state;
    sim_state_defaults(state);
    for (const std::string &line : state_lines)
        EXPECT_EQ(sim_state_apply_line(state, line.data(), line.size()), 0) << "bad state line: " << line;
    EXPECT_EQ(sim_state_store(state_path_.c_str(), state), 0) << state_path_ << ": " << strerror(errno);
    std::ofstream(log_path_).flush();
}

std::string SimMixer::preload_path()
{
    return NUV_MIXER_SIM_LIBRARY;
}

void SimMixer::set(const std::string &key, const std::string &value)
{
    sim_state *shared = sim_state_map(state_path_.c_str(), true);
    // ASSERT_NE returns from set when the mapping failed, while the EXPECT_EQ below carries on, so
    // a refused key or value still reaches the unmap.
    ASSERT_NE(shared, nullptr) << state_path_ << ": " << strerror(errno);
    EXPECT_EQ(sim_state_change(*shared, key.c_str(), value.c_str()), 0) << "cannot set " << key << " to " << value;
    sim_state_unmap(shared);
}

std::string SimMixer::get(const std::string &key) const
{
    sim_state state;
    char value[256];
    if (sim_state_load(state_path_.c_str(), state) < 0) {
        ADD_FAILURE() << state_path_ << ": " << strerror(errno);
        return "";
    }
    // An unknown key gives "" quietly, unlike a state that cannot be loaded, which fails the test.
    return sim_state_value(state, key.c_str(), value, sizeof value) == 0 ? value : "";
}

std::vector<std::string> SimMixer::log_lines() const
{
    std::vector<std::string> lines;
    std::ifstream in(log_path_);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

void SimMixer::clear_log()
{
    std::ofstream(log_path_, std::ios::trunc).flush();
}

std::vector<std::string> SimMixer::environment() const
{
    // In a sanitizer build the preload list starts with the ASan runtime.
    // "none": where the simulated device does not open, the daemon must not
    // turn to the host's ALSA card instead.
    return {std::string("LD_PRELOAD=") + NUV_MIXER_SIM_PRELOAD, "NUV_MIXER_SIM=" + state_path_,
            "NUV_MIXER_SIM_LOG=" + log_path_, "NUV_AUDIOCTL_ALSA=none"};
}

void SimMixer::apply_to_this_process() const
{
    // LD_PRELOAD is left out because the loader reads it only when a program starts; this process
    // must already have the library.
    setenv("NUV_MIXER_SIM", state_path_.c_str(), 1);
    setenv("NUV_MIXER_SIM_LOG", log_path_.c_str(), 1);
    setenv("NUV_AUDIOCTL_ALSA", "none", 1);
}

int open_descriptor_count()
{
    namespace fs = std::filesystem;
    // The iterator's own descriptor is counted too. It adds one each time, so two counts can still
    // be compared.
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}
