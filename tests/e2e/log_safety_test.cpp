// What the daemon writes to standard error is safe to show on a terminal:
// no byte a sender chose can reach it as a control character.
#include <algorithm>

#include "e2e.h"

namespace {


// True when the text holds a control character other than the line end.
bool holds_control_character(const std::string &text)
{
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        return ch != '\n' && (byte < 0x20 || byte == 0x7f);
    });
}

}  // namespace

// The report of a message that fails quotes the sender's bytes (here a list
// word followed by a terminal's escape sequences to clear the screen and set
// the window title, and a bell); none may reach the log as it was sent.
TEST_F(RunningDaemon, FailureReportsCarryNoControlCharacterOfTheMessage)
{
    controller_.send("*/au_ctrl/* set play(gain) {40}\x1b[2J\x1b[H\x1b]0;owned\x07\x7f");
    controller_.command("state");
    ASSERT_TRUE(controller_.wait_for(startup_.back(), 2s)) << "no answer after the message";
    const std::string errors = daemon_->stderr_text();
    EXPECT_NE(errors.find(REPORT), std::string::npos) << "the message was not reported: " << errors;
    EXPECT_FALSE(holds_control_character(errors)) << testing::PrintToString(errors);
}
