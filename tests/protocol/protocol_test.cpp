// The control protocol's vocabulary (protocol.h): the rules the daemon, its
// state file and auctl share, tested as rules rather than entry by entry.
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

#include "protocol.h"
#include "visible.h"

namespace {

struct GainCase {
    const char *text;
    bool taken;
    long value;  // when taken
};

void PrintTo(const GainCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class ProtocolGainNumber : public ::testing::TestWithParam<GainCase> {};

}  // namespace

// An optional sign, digits and an optional fraction, which is dropped;
// anything else is refused whole, so that no text is read as the number it
// begins with ("42abc"), as another base ("0x20" would be 0: a mute), or as
// a number followed by a command ("30;exit").
TEST_P(ProtocolGainNumber, TakesASignDigitsAndAFractionAndNothingElse)
{
    const GainCase &c = GetParam();
    long value = 12345;
    ASSERT_EQ(protocol_gain_number(c.text, value), c.taken);
    if (c.taken) {
        EXPECT_EQ(value, c.value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProtocolGainNumber,
    ::testing::Values(
        GainCase{"40", true, 40}, GainCase{"0", true, 0}, GainCase{"+5", true, 5}, GainCase{"-5", true, -5},
        GainCase{"007", true, 7}, GainCase{"250", true, 250},
        // the fraction is dropped, not rounded, whatever its sign
        GainCase{"42.9", true, 42}, GainCase{"-7.99", true, -7}, GainCase{"100.000", true, 100},
        GainCase{"-0.5", true, 0},
        // past the long range: as far as it goes
        GainCase{"9223372036854775807", true, LONG_MAX}, GainCase{"9223372036854775808", true, LONG_MAX},
        GainCase{"123456789012345678901234567890", true, LONG_MAX},
        GainCase{"-9223372036854775807", true, -LONG_MAX}, GainCase{"-9223372036854775808", true, LONG_MIN},
        GainCase{"-123456789012345678901234567890", true, LONG_MIN},
        GainCase{"99999999999999999999.5", true, LONG_MAX},
        // refused whole
        GainCase{"42abc", false, 0}, GainCase{"0x20", false, 0}, GainCase{"30;exit", false, 0},
        GainCase{" 5", false, 0}, GainCase{"5 ", false, 0}, GainCase{"", false, 0}, GainCase{"+", false, 0},
        GainCase{"-", false, 0}, GainCase{".5", false, 0}, GainCase{"5.", false, 0}, GainCase{"5.x", false, 0},
        GainCase{"5.5.5", false, 0}, GainCase{"++5", false, 0}, GainCase{"+-5", false, 0},
        GainCase{"5e2", false, 0}, GainCase{"1,5", false, 0}, GainCase{"abc", false, 0},
        GainCase{"50%", false, 0}, GainCase{"\xd9\xa5", false, 0} /* an Arabic-Indic five */));

// The text is read to its end and no further: a view into a longer text
// ends where the view does, and a NUL is a character like any other.
TEST(ProtocolGainText, EndsWhereTheViewEnds)
{
    long value = 0;
    const std::string_view buffer = "42abc";
    ASSERT_TRUE(protocol_gain_number(buffer.substr(0, 2), value));
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(protocol_gain_number(buffer.substr(0, 3), value));
    EXPECT_FALSE(protocol_gain_number(std::string_view("5\0" "0", 3), value));
    EXPECT_FALSE(protocol_gain_number(std::string_view(), value));
}

// Any number, however far out, is a level the mixer has: 0..100.
TEST(ProtocolLevel, KeepsEveryNumberWithinTheMixersRange)
{
    const std::pair<long, int> cases[] = {{LONG_MIN, 0}, {-1, 0}, {0, 0}, {1, 1},
                                          {55, 55}, {100, 100}, {101, 100}, {LONG_MAX, 100}};
    for (const auto &[number, level] : cases)
        EXPECT_EQ(protocol_level(number), level) << number;
    long value = 0;
    ASSERT_TRUE(protocol_gain_number("-123456789012345678901234567890", value));
    EXPECT_EQ(protocol_level(value), 0);
}

// A message is an address word, a space and a command text; it is meant
// for the daemon when its address word, and only that, holds the mark,
// case and all.
TEST(ProtocolAddress, OnlyTheAddressWordCounts)
{
    const std::string addressed = std::string(PROTOCOL_ADDRESS) + " set play(gain) 40";
    EXPECT_TRUE(protocol_addressed(addressed));
    EXPECT_EQ(protocol_address_word(addressed), PROTOCOL_ADDRESS);
    EXPECT_EQ(protocol_command_text(addressed), "set play(gain) 40");
    // the pattern asks for the mark anywhere in the word
    for (const char *message : {"/au_ctrl/ state", "host/au_ctrl/x state", "*/au_ctrl/*"})
        EXPECT_TRUE(protocol_addressed(message)) << message;
    for (const char *message : {"", "state", "set */au_ctrl/*", " */au_ctrl/* state", "*/au_ctrl state",
                                "*/AU_CTRL/* state"})
        EXPECT_FALSE(protocol_addressed(message)) << message;
    // the command text is what follows the first space, spaces and all
    EXPECT_EQ(protocol_command_text("*/au_ctrl/*  state "), " state ");
    EXPECT_EQ(protocol_command_text("*/au_ctrl/*"), "");
    EXPECT_EQ(protocol_address_word(" state"), "");
}

// An address word with the mark in another letter case is a controller's
// slip, reported; one with the mark as it is is no slip, and one without
// it in any case is someone else's.
TEST(ProtocolAddress, TellsAWrongCaseFromAnotherProgramsMessage)
{
    for (const char *message : {"*/AU_CTRL/* state", "*/Au_Ctrl/* set play(gain) 4", "x/au_CTRL/"})
        EXPECT_TRUE(protocol_wrong_case_address(message)) << message;
    for (const char *message : {"*/au_ctrl/* state", "*/au_ctrl/", "", "*/au-ctrl/* state",
                                "state */AU_CTRL/*", "*/AU_CTRL*/ state"})
        EXPECT_FALSE(protocol_wrong_case_address(message)) << message;
}

// Command words are whole words, case and all; no word is VERB_NONE.
TEST(ProtocolVerb, NamesOnlyWholeWordsInTheirCase)
{
    std::set<int> verbs;
    for (const char *word : {"exit", "active", "state", "set", "add"}) {
        const ProtocolVerb verb = protocol_verb_named(word);
        EXPECT_NE(verb, VERB_UNKNOWN) << word;
        EXPECT_NE(verb, VERB_NONE) << word;
        verbs.insert(verb);
    }
    EXPECT_EQ(verbs.size(), 5u);
    EXPECT_EQ(protocol_verb_named(""), VERB_NONE);
    for (const char *word : {"SET", "Set", "sets", "se", "set ", " set", "exit;", "record(gain)"})
        EXPECT_EQ(protocol_verb_named(word), VERB_UNKNOWN) << word;
}

// Every element's tag is its side's array and its key, "record(gain)";
// the tag names the element back, and each side has its gain, record and
// play their port, announced before the monitor's gain, which never is.
TEST(ProtocolElement, TagsAreSideAndKeyAndNameTheirElement)
{
    for (int element = 0; element < PROTOCOL_ELEMENTS; ++element) {
        const ProtocolElementInfo &info = PROTOCOL_ELEMENT_TABLE[element];
        EXPECT_EQ(std::string(info.tag), std::string(protocol_side_name(info.side)) + "(" + info.word + ")");
        EXPECT_EQ(info.port, std::string(info.word) == "port") << info.tag;
        EXPECT_EQ(protocol_element_named(info.tag), element) << info.tag;
        EXPECT_TRUE(protocol_daemon_word(info.tag)) << info.tag;
    }
    for (int side : {SIDE_RECORD, SIDE_PLAY}) {
        const ProtocolElementInfo &port = PROTOCOL_ELEMENT_TABLE[protocol_port_element(side)];
        EXPECT_TRUE(port.port);
        EXPECT_EQ(port.side, side);
        EXPECT_LT(protocol_port_element(side), ANNOUNCED_ELEMENTS);
        EXPECT_LT(protocol_gain_element(side), ANNOUNCED_ELEMENTS);
    }
    for (int side : {SIDE_RECORD, SIDE_PLAY, SIDE_MONITOR}) {
        const ProtocolElementInfo &gain = PROTOCOL_ELEMENT_TABLE[protocol_gain_element(side)];
        EXPECT_FALSE(gain.port);
        EXPECT_EQ(gain.side, side);
    }
    EXPECT_GE(protocol_gain_element(SIDE_MONITOR), ANNOUNCED_ELEMENTS);
    for (const char *tag : {"", "record", "record(gain) ", "Record(gain)", "record(GAIN)", "monitor(port)",
                            "record(gain", "record(volume)"})
        EXPECT_EQ(protocol_element_named(tag), -1) << tag;
}

// The daemon's own words after its address word are its elements' tags and
// its notices; a controller's command words are none of them.
TEST(ProtocolDaemonWord, AreTagsAndNoticesNotCommands)
{
    for (std::string_view word : {NOTICE_STARTED, NOTICE_ENDED, NOTICE_REFUSED})
        EXPECT_TRUE(protocol_daemon_word(word)) << word;
    for (const char *word : {"", "set", "add", "state", "active", "exit", "Started", "refused "})
        EXPECT_FALSE(protocol_daemon_word(word)) << word;
}

// A port's name, code, row and remembered gain's key each lead back to the
// same port; names belong to a side ("line" is one port on each), codes
// and keys to one port; a key is the name and the side's direction.
TEST(ProtocolPort, NameCodeRowAndKeyRoundTrip)
{
    std::set<int> codes;
    std::set<std::string> keys;
    for (int row = 0; row < PROTOCOL_PORTS; ++row) {
        const ProtocolPortInfo &port = PROTOCOL_PORT_TABLE[row];
        ASSERT_TRUE(port.side == SIDE_RECORD || port.side == SIDE_PLAY) << port.name;
        EXPECT_NE(port.code, 0) << port.name;  // 0 is "no port"
        EXPECT_EQ(protocol_port_code(port.side, port.name), port.code) << port.name;
        EXPECT_STREQ(protocol_port_name(port.side, port.code), port.name);
        EXPECT_EQ(protocol_port_index(port.code), row) << port.name;
        EXPECT_EQ(protocol_gain_key_index(port.gain_key), row) << port.gain_key;
        EXPECT_EQ(std::string(port.gain_key),
                  std::string(port.name) + (port.side == SIDE_RECORD ? "_in" : "_out"));
        const int other = port.side == SIDE_RECORD ? SIDE_PLAY : SIDE_RECORD;
        EXPECT_EQ(protocol_port_name(other, port.code), nullptr) << port.name;
        codes.insert(port.code);
        keys.insert(port.gain_key);
    }
    EXPECT_EQ(codes.size(), static_cast<size_t>(PROTOCOL_PORTS));
    EXPECT_EQ(keys.size(), static_cast<size_t>(PROTOCOL_PORTS));
    EXPECT_EQ(protocol_port_code(SIDE_RECORD, "line"), PORT_LINE_IN);
    EXPECT_EQ(protocol_port_code(SIDE_PLAY, "line"), PORT_LINE_OUT);
}

// Names are compared exactly: another case, a blank, a beginning or a
// name of the other side names no port; a code that is no port has no row.
TEST(ProtocolPort, NamesAreExact)
{
    for (const char *name : {"", "Line", "line ", " line", "mic", "microphone\n", "headphones"}) {
        EXPECT_EQ(protocol_port_code(SIDE_RECORD, name), 0) << name;
        EXPECT_EQ(protocol_port_code(SIDE_PLAY, name), 0) << name;
    }
    EXPECT_EQ(protocol_port_code(SIDE_PLAY, "microphone"), 0);
    EXPECT_EQ(protocol_port_code(SIDE_RECORD, "headphone"), 0);
    EXPECT_EQ(protocol_port_code(SIDE_MONITOR, "line"), 0);
    for (int code : {0, -1, 1, 13, 100})
        EXPECT_EQ(protocol_port_index(code), -1) << code;
    EXPECT_EQ(protocol_port_name(SIDE_RECORD, 0), nullptr);
    for (const char *key : {"", "line", "LINE_IN", "line_in ", "monitor_out"})
        EXPECT_EQ(protocol_gain_key_index(key), -1) << key;
}

// What reports and notices quote of an outside text: at most 40
// characters, cut between characters, never inside a UTF-8 one.
TEST(VisibleShortened, CutsAfterFortyCharactersAndNeverInsideOne)
{
    const std::string forty(40, 'x');
    const std::string euro = "\xe2\x82\xac";  // one character, three bytes
    std::string forty_euros;
    for (int i = 0; i < 40; ++i)
        forty_euros += euro;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {forty, forty},
        {forty + "y", forty + "..."},
        {forty_euros, forty_euros},
        {forty_euros + "y", forty_euros + "..."},
        {std::string(39, 'x') + euro + euro, std::string(39, 'x') + euro + "..."},
    };
    for (const auto &[text, shown] : cases)
        EXPECT_EQ(visible_shortened(text), shown) << text.size();
}
