// The state file's text, read and written without a daemon.
#include <gtest/gtest.h>

#include "protocol.h"
#include "state_file.h"

namespace {

const std::vector<std::string> both_inputs = {"line", "microphone"};
const std::vector<std::string> microphone_only = {"microphone"};

// The values of a text that is taken, or the verdict's why when it is not.
StateValues taken(const std::string &text, const std::vector<std::string> &inputs = both_inputs)
{
    StateValues values;
    std::string why;
    EXPECT_EQ(state_parse(text, inputs, values, why), StateVerdict::taken) << why;
    return values;
}

}  // namespace

// What a person may write: comments, blank lines, runs of blanks, a CR
// before the line end, names in any order, some of them left out.
TEST(StateText, TakesWhatAPersonMayWrite)
{
    const StateValues values = taken("nuv_audioctl state 1\r\n"
                                     "# a comment\n"
                                     "\n"
                                     "  play(gain)\t 70 \r\n"
                                     "record(port) line\n"
                                     "line_out *\n"
                                     "microphone_in 0\n"
                                     "record(gain) 100");
    EXPECT_EQ(values.slot[STATE_PLAY_GAIN], 70);
    EXPECT_EQ(values.slot[STATE_RECORD_PORT], PORT_LINE_IN);
    EXPECT_EQ(values.slot[STATE_RECORD_GAIN], 100);
    EXPECT_EQ(values.slot[state_remembered_slot("line_out")], STATE_FORGOTTEN);
    EXPECT_EQ(values.slot[state_remembered_slot("microphone_in")], 0);
    EXPECT_EQ(values.slot[STATE_PLAY_PORT], STATE_NONE);
    EXPECT_EQ(values.slot[state_remembered_slot("line_in")], STATE_NONE);
}

// Each refused whole, with the values left untouched.
TEST(StateText, RefusesWhatItCannotReadWhole)
{
    struct Case {
        std::string text;
        StateVerdict verdict;
        std::vector<std::string> inputs;
    };
    const std::string head = "nuv_audioctl state 1\n";
    const Case cases[] = {
        {"", StateVerdict::damaged, both_inputs},
        {"nuv_audioctl state\n", StateVerdict::damaged, both_inputs},
        {"nuv_audioctl state 1 2\n", StateVerdict::other_version, both_inputs},
        {"nuv_audioctl state 01\n", StateVerdict::other_version, both_inputs},
        {"# nuv_audioctl state 1\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain) 101\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain) -1\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain) +5\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain) 050\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain) 50.7\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain) *\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain)\n", StateVerdict::damaged, both_inputs},
        {head + "play(gain) 5 5\n", StateVerdict::damaged, both_inputs},
        {head + "monitor(gain) 5\n", StateVerdict::damaged, both_inputs},
        {head + "digital_in 5\n", StateVerdict::damaged, both_inputs},
        {head + "play(port) microphone\n", StateVerdict::damaged, both_inputs},
        {head + "record(port) headphone\n", StateVerdict::damaged, both_inputs},
        {head + "record(port) Line\n", StateVerdict::damaged, both_inputs},
        {head + "line_in 5\nline_in 5\n", StateVerdict::damaged, both_inputs},
        {head + "record(port) line\n", StateVerdict::other_mixer, microphone_only},
        {head + "line_in *\n", StateVerdict::other_mixer, microphone_only},
        {head + "play(gain) 5" + std::string(1, '\0') + "\n", StateVerdict::damaged, both_inputs},
        {head + "# " + std::string(4096, 'x') + "\n", StateVerdict::damaged, both_inputs},
    };
    for (const Case &c : cases) {
        StateValues values;
        values.slot[STATE_PLAY_GAIN] = 42;
        std::string why;
        EXPECT_EQ(state_parse(c.text, c.inputs, values, why), c.verdict) << c.text;
        EXPECT_NE(why, "") << c.text;
        EXPECT_EQ(values.slot[STATE_PLAY_GAIN], 42) << c.text;
    }
}

// The text as the daemon writes it, line by line: its names and their
// order are the file's format, which a person reads and edits and a later
// daemon reads back.
TEST(StateText, WritesTheFormatPeopleRead)
{
    StateValues values;
    const int written[STATE_SLOTS] = {PORT_HEADPHONE, PORT_LINE_IN, 40, 75, STATE_FORGOTTEN, 30, 0, 100};
    std::copy(std::begin(written), std::end(written), values.slot);
    char text[STATE_TEXT_MAX];
    state_text(values, text);
    EXPECT_EQ(std::string(text), "nuv_audioctl state 1\n"
                                 "# Kept by nuv_audioctl (see nuv_audioctl(8)). What it last announced,\n"
                                 "# applied again at start:\n"
                                 "play(port) headphone\n"
                                 "record(port) line\n"
                                 "record(gain) 40\n"
                                 "play(gain) 75\n"
                                 "# The gain each port is given again when it is selected (\"*\": none):\n"
                                 "microphone_in *\n"
                                 "line_in 30\n"
                                 "headphone_out 0\n"
                                 "line_out 100\n");
}

// What the daemon writes, it reads back the same; what it has no value for
// (an unreadable level, a port that is no port) it leaves out.
TEST(StateText, WhatIsWrittenReadsBackTheSame)
{
    StateValues values;
    const int written[STATE_SLOTS] = {PORT_LINE_OUT, PORT_MICROPHONE, 0, 100, 35, STATE_FORGOTTEN, 7, STATE_NONE};
    std::copy(std::begin(written), std::end(written), values.slot);
    char text[STATE_TEXT_MAX];
    const std::size_t length = state_text(values, text);
    EXPECT_EQ(std::string(text).size(), length);
    const StateValues read = taken(std::string(text, length));
    for (int slot = 0; slot < STATE_SLOTS; ++slot)
        EXPECT_EQ(read.slot[slot], values.slot[slot]) << slot << "\n" << text;

    StateValues unknown;
    unknown.slot[STATE_RECORD_PORT] = 0;
    unknown.slot[STATE_RECORD_GAIN] = -1;
    unknown.slot[STATE_PLAY_GAIN] = 101;
    const std::size_t unknown_length = state_text(unknown, text);
    const StateValues none = taken(std::string(text, unknown_length));
    for (int slot = 0; slot < STATE_SLOTS; ++slot)
        EXPECT_EQ(none.slot[slot], STATE_NONE) << slot << "\n" << text;
}
