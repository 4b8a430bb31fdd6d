// End-to-end cases that must hold on both mixers the daemon drives: the
// simulated OSS mixer (/dev/mixer) and the simulated ALSA card (with
// /dev/mixer absent), asked the same few questions.
#pragma once

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "daemon.h"
#include "sim_card.h"

enum class MixerKind { oss, alsa };

// Names the mixer in gtest's messages.
void PrintTo(MixerKind kind, std::ostream *os);

// A simulated mixer of either kind.
class TestMixer {
public:
    explicit TestMixer(MixerKind kind);
    MixerKind kind() const { return kind_; }

    // What a daemon started on this mixer has in its environment, for a
    // test that starts it by other means ("NAME=value" entries).
    std::vector<std::string> environment() const;
    // Starts the daemon on this mixer, run by the launcher when one is
    // given, with the command-line arguments.
    void start(std::optional<Daemon> &daemon, std::vector<std::string> launcher = {},
               std::vector<std::string> args = {}) const;
    // True once the control ("pcm", "mic", "line") holds the level on both
    // channels; a command's announcement comes before the mixer request.
    bool wait_level(const std::string &control, int level, std::chrono::milliseconds timeout = 2s) const;
    // True once the control holds these levels on its left and right channels.
    bool wait_levels(const std::string &control, int left, int right,
                     std::chrono::milliseconds timeout = 2s) const;
    // True once the recording source is the input ("microphone", "line").
    bool wait_source(const std::string &input, std::chrono::milliseconds timeout = 2s) const;
    // A control's level ("pcm", "mic", "line"): the right channel, 0..100
    // (rounded to the nearest on a card's range).
    int level(const std::string &control) const;
    // True when the right channel of a control holds a level: on a card's
    // range of fewer than 100 steps, the raw value a daemon writes for it,
    // or one that stands nearest to it.
    bool holds_level(const std::string &control, int level) const;
    // The recording source: "microphone", "line", or "none" for anything else.
    std::string source() const;
    // The control ("mic", "line") of an input port name.
    static std::string control_of(const std::string &input) { return input == "line" ? "line" : "mic"; }
    // What the mixer holds: a control's value, or the whole state; for messages.
    std::string held(const std::string &control = "") const;
    // Sets a control's level on both channels, the way another program would.
    void set_level(const std::string &control, int level);
    // Sets a control's left and right channels to levels, the way another program would.
    void set_levels(const std::string &control, int left, int right);
    // Sets a control's channels to raw values the way another program would:
    // "0x3c14" on the OSS mixer, "10 250" on the card.
    void set_raw(const std::string &control, const std::string &raw);
    // Selects the recording source ("microphone", "line") the way another program would.
    void set_source(const std::string &input);
    // Makes every later level write of a control ("pcm") fail with the errno ("EIO").
    void refuse_level_writes(const std::string &control, const std::string &error);
    // Makes every later selection of a source fail with the errno ("EBUSY").
    void refuse_source(const std::string &error);
    // Makes every later open of the mixer fail with the errno ("EACCES").
    void refuse_open(const std::string &error);
    // The simulated OSS mixer, for checks of its request log (kind oss only).
    SimMixer &oss() { return *oss_; }

private:
    MixerKind kind_;
    std::optional<SimMixer> oss_;  // kind oss
    std::optional<SimCard> card_;  // kind alsa
};

// A daemon on either mixer, with a controller that has read its four
// start-up announcements. Cases are TEST_P and run on both mixers.
class BothMixersDaemon : public ::testing::TestWithParam<MixerKind> {
protected:
    void SetUp() override
    {
        mixer_.emplace(GetParam());
        mixer_->start(daemon_);
        startup_ = controller_.startup_announcements();
        ASSERT_EQ(startup_.size(), 4u) << daemon_->stderr_text();
    }
    std::string errors() const { return daemon_errors(*daemon_); }

    std::optional<TestMixer> mixer_;
    Controller controller_;
    std::optional<Daemon> daemon_;
    std::vector<std::string> startup_;
};

// The name of a case's mixer in the test name: "oss" or "alsa".
std::string mixer_kind_name(const ::testing::TestParamInfo<MixerKind> &info);

// Runs every TEST_P of the fixture on both mixers.
#define NUV_ON_BOTH_MIXERS(fixture)                                                                                  \
    INSTANTIATE_TEST_SUITE_P(Mixers, fixture, ::testing::Values(MixerKind::oss, MixerKind::alsa), mixer_kind_name)
