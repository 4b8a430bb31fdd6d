// What the daemon writes to standard error is safe to show on a terminal:
// no byte a sender chose can reach it as a control character.
#include <algorithm>

#include "e2e.h"

namespace {

constexpr const char *REPORT = "nuv_audioctl: control message failed: ";

// True when the text holds a control character other than the line end.
bool holds_control_character(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return ch != '\n' && (byte < 0x20 || byte == 0x7f);
    });
}

// Messages whose failure reports quote the sender's bytes: a list word
// followed by a terminal's escape sequences (clear the screen, set the
// window title) and a bell.
const char *const HOSTILE_MESSAGES[] = {
    "*/au_ctrl/* set play(gain) {40}\x1b[2J\x1b[H\x07",
    "*/au_ctrl/* set record(gain) \"55\"\x1b]0;owned\x07\x7f",
};

}  // namespace

TEST_F(RunningDaemon, FailureReportsCarryNoControlCharacterOfTheMessage)
{
    for (const char *message : HOSTILE_MESSAGES) {
        const size_t reports_before = static_cast<size_t>(count_of(daemon_->stderr_text(), REPORT));
        controller_.send(message);
        controller_.command("state");
        ASSERT_TRUE(controller_.wait_for(startup_.back(), 2s)) << "no answer after the message";
        const std::string errors = daemon_->stderr_text();
        EXPECT_EQ(static_cast<size_t>(count_of(errors, REPORT)), reports_before + 1)
            << "no report for " << testing::PrintToString(std::string(message)) << ": " << errors;
        EXPECT_FALSE(holds_control_character(errors)) << testing::PrintToString(errors);
    }
}
