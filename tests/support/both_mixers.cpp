/*
 * Lets one test put the same questions and changes to a simulated OSS mixer or a simulated ALSA
 * card. The kind given at construction decides which of the two optional members holds a value,
 * and methods must branch on it before touching either. Levels of 0 to 100 are turned into an OSS
 * word or into raw card values on the way. The waits poll the simulator until it matches; the
 * setters change it directly, past the daemon.
 */
#include "both_mixers.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

// Polls a check every 10 ms until it holds or the time is up.
template <typename Check>
bool wait_until(Check check, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The check comes before the clock, so it runs at least once even with a zero timeout, and one
    // that comes true late still counts.
    while (!check()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The OSS level word of a left and a right level: "0x2814" is left 20, right 40.
std::string oss_word(int left, int right)
{
    // Two padded hex digits a channel, since the waits compare the word as text: left 5, right 100
    // gives "0x6405".
    char word[8];
    std::snprintf(word, sizeof word, "0x%02x%02x", right, left);
    return word;
}

}  // namespace

TestMixer::TestMixer(MixerKind kind) : kind_(kind)
{
    if (kind == MixerKind::oss)
        oss_.emplace();
    else
        card_.emplace();
}

// A daemon already held is destroyed, and so killed, before the new one starts. On the card, the
// OSS object supplies the base environment and the card's entries are added to it.
void TestMixer::start(std::optional<Daemon> &daemon, std::vector<std::string> launcher,
                      std::vector<std::string> args) const
{
    if (kind_ == MixerKind::oss)
        daemon.emplace(*oss_, std::vector<std::string>{}, std::move(args), std::move(launcher));
    else
        daemon.emplace(card_->no_oss_mixer(), card_->environment(), std::move(args), std::move(launcher));
}

std::vector<std::string> TestMixer::environment() const
{
    if (kind_ == MixerKind::oss)
        return oss_->environment();
    std::vector<std::string> env = card_->no_oss_mixer().environment();
    const std::vector<std::string> card = card_->environment();
    env.insert(env.end(), card.begin(), card.end());
    return env;
}

bool TestMixer::wait_level(const std::string &control, int level, std::chrono::milliseconds timeout) const
{
    return wait_levels(control, level, level, timeout);
}

bool TestMixer::wait_levels(const std::string &control, int left, int right,
                            std::chrono::milliseconds timeout) const
{
    if (kind_ == MixerKind::oss)
        return wait_until([&] { return oss_->get(control) == oss_word(left, right); }, timeout);
    // Worked out once, before polling; the text must match the card's own form, left then right
    // with one space between.
    const std::string raw = std::to_string(card_->raw_for_level(control, left)) + " " +
                            std::to_string(card_->raw_for_level(control, right));
    return wait_until([&] { return card_->get(control) == raw; }, timeout);
}

bool TestMixer::wait_source(const std::string &input, std::chrono::milliseconds timeout) const
{
    if (kind_ == MixerKind::oss)
        return wait_until([&] { return oss_->get("recsrc") == (input == "line" ? "0x40" : "0x80"); }, timeout);
    return wait_until([&] { return card_->get("source") == (input == "line" ? "line" : "mic"); }, timeout);
}

int TestMixer::level(const std::string &control) const
{
    // The right channel is the high byte: "0x2814" shifted by 8 gives 0x28, which is 40.
    if (kind_ == MixerKind::oss)
        return static_cast<int>((std::stol(oss_->get(control), nullptr, 16) >> 8) & 0xff);
    long min = 0, max = 0, left = 0, right = 0;
    std::istringstream(card_->get(control + "_range")) >> min >> max;
    std::istringstream(card_->get(control)) >> left >> right;
    // On a range of 0 to 31, raw 20 is about 64.5 percent and becomes 65. A range with no width
    // gives 0 instead of a division by zero.
    return max == min ? 0 : static_cast<int>(std::lround((right - min) * 100.0 / (max - min)));
}

bool TestMixer::holds_level(const std::string &control, int level) const
{
    if (this->level(control) == level)
        return true;
    if (kind_ == MixerKind::oss)
        return false;
    // A short range cannot show every percentage: on 0 to 31, raw 15 reads as 48 and raw 16 as 52,
    // so 50 is never read back. The raw value chosen for the level is accepted instead.
    long left = 0, right = 0;
    std::istringstream(card_->get(control)) >> left >> right;
    return right == card_->raw_for_level(control, level);
}

std::string TestMixer::source() const
{
    const std::string held = kind_ == MixerKind::oss ? oss_->get("recsrc") : card_->get("source");
    // The two mixers use different words, so one list serves both; an OSS mask with both bits set,
    // 0xc0, matches neither and gives "none".
    if (held == "0x40" || held == "line")
        return "line";
    if (held == "0x80" || held == "mic")
        return "microphone";
    return "none";
}

std::string TestMixer::held(const std::string &control) const
{
    if (kind_ == MixerKind::oss)
        return control + " " + oss_->get(control.empty() ? "recsrc" : control);
    return control.empty() ? "source " + card_->get("source") : control + " " + card_->get(control);
}

void TestMixer::set_level(const std::string &control, int level)
{
    set_levels(control, level, level);
}

void TestMixer::set_levels(const std::string &control, int left, int right)
{
    if (kind_ == MixerKind::oss)
        oss_->set(control, oss_word(left, right));
    else
        card_->set(control + " " + std::to_string(card_->raw_for_level(control, left)) + " " +
                   std::to_string(card_->raw_for_level(control, right)));
}

void TestMixer::set_raw(const std::string &control, const std::string &raw)
{
    if (kind_ == MixerKind::oss)
        oss_->set(control, raw);
    else
        card_->set(control + " " + raw);
}

void TestMixer::set_source(const std::string &input)
{
    if (kind_ == MixerKind::oss)
        oss_->set("recsrc", input == "line" ? "0x40" : "0x80");
    else
        card_->set(std::string("source ") + (input == "line" ? "line" : "mic"));
}

void TestMixer::refuse_level_writes(const std::string &control, const std::string &error)
{
    // The OSS side names the request in capitals, the card in lower case: "pcm" gives WRITE_PCM or
    // write_pcm.
    std::string request = control;
    for (char &c : request)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kind_ == MixerKind::oss)
        oss_->set("fail", "WRITE_" + request + " " + error);
    else
        card_->set("fail write_" + control + " " + error);
}

void TestMixer::refuse_source(const std::string &error)
{
    if (kind_ == MixerKind::oss)
        oss_->set("fail", "WRITE_RECSRC " + error);
    else
        card_->set("fail write_source " + error);
}

void TestMixer::refuse_open(const std::string &error)
{
    if (kind_ == MixerKind::oss)
        oss_->set("open_errno", error);
    else
        card_->set("open_errno " + error);
}

// gtest makes this part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
std::string mixer_kind_name(const ::testing::TestParamInfo<MixerKind> &info)
{
    return info.param == MixerKind::oss ? "oss" : "alsa";
}

void PrintTo(MixerKind kind, std::ostream *os)
{
    *os << (kind == MixerKind::oss ? "the simulated OSS mixer" : "the simulated ALSA card");
}
