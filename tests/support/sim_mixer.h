// Test support: a simulated OSS mixer of its own for each test.
//
// SimMixer makes a private temporary folder with a state file (and a request
// log) for the preloaded simulator library, and removes it at the end. A test
// either starts a child process with environment() added to its environment,
// or, when the test process itself runs with the library preloaded (ctest
// sets LD_PRELOAD through the ENVIRONMENT property, see NUV_SIM_TEST_ENV in
// tests/support/CMakeLists.txt), calls apply_to_this_process() so that its
// own open("/dev/mixer") reaches this mixer.
//
// State lines are "key value" lines as mixer_sim_ctl takes them, for example
// {"devmask 0x50", "fail WRITE_RECSRC EBUSY", "open_errno ENOENT"};
// keys not given keep the default mixer (PCM, LINE and MIC, microphone
// recording, PCM at 0x3232, MIC and LINE at 0). Log lines look like
// "WRITE_PCM 0x1e1e", "READ_DEVMASK fail ENXIO", "OPEN".
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

// The private folder of a simulated device, removed with everything in it.
// Entries of this process's environment that still name a file in it are
// unset then, so that no later test reaches a removed device.
class SimFolder {
public:
    // Makes PREFIX.XXXXXX (see sim_make_folder); watched: the entries to check.
    SimFolder(const std::string &prefix, std::vector<const char *> watched);
    ~SimFolder();
    SimFolder(const SimFolder &) = delete;
    SimFolder &operator=(const SimFolder &) = delete;

    // The folder; "" when it could not be made.
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::vector<const char *> watched_;
};

class SimMixer {
public:
    // Creates the state file from the given lines over the defaults, and an empty log.
    explicit SimMixer(std::initializer_list<std::string> state_lines = {})
        : SimMixer(std::vector<std::string>(state_lines))
    {
    }
    explicit SimMixer(const std::vector<std::string> &state_lines);
    SimMixer(const SimMixer &) = delete;
    SimMixer &operator=(const SimMixer &) = delete;

    const std::string &state_path() const { return state_path_; }
    const std::string &log_path() const { return log_path_; }
    // Absolute path of the built libnuv_mixer_sim.so.
    static std::string preload_path();

    // Changes one key the way another program would, seen at once by every open device:
    // set("pcm", "0x2828"), set("pcm", "40"), set("fail", "WRITE_PCM EIO"),
    // set("unfail", "WRITE_PCM"), set("open_errno", "none").
    void set(const std::string &key, const std::string &value);
    // The value text of a key as mixer_sim_ctl shows it ("0x3232"); "" when absent.
    // A key may have two words: get("fail WRITE_PCM") gives "EIO".
    std::string get(const std::string &key) const;

    // The request log, one entry per line, in the order served.
    std::vector<std::string> log_lines() const;
    void clear_log();

    // "LD_PRELOAD=...", "NUV_MIXER_SIM=...", "NUV_MIXER_SIM_LOG=..." for a child,
    // and "NUV_AUDIOCTL_ALSA=none", so that no ALSA card stands in for it.
    // Put them in place of inherited entries of the same names: the dynamic
    // loader takes the last LD_PRELOAD, getenv the first NUV_MIXER_SIM.
    std::vector<std::string> environment() const;
    // Points NUV_MIXER_SIM and NUV_MIXER_SIM_LOG of this process at this
    // mixer, and sets NUV_AUDIOCTL_ALSA to "none".
    void apply_to_this_process() const;

private:
    SimFolder folder_{"nuv_sim", {"NUV_MIXER_SIM", "NUV_MIXER_SIM_LOG"}};
    std::string state_path_;  // the state file, NUV_MIXER_SIM
    std::string log_path_;    // the request log, NUV_MIXER_SIM_LOG
};

// Makes a private folder under $TMPDIR (else /tmp) named PREFIX.XXXXXX for a
// simulated device; "" (and a test failure) when it cannot be made.
std::string sim_make_folder(const std::string &prefix);

// How many descriptors this process holds open now (/proc/self/fd): a
// device that was opened and closed again leaves the count as it was.
int open_descriptor_count();
