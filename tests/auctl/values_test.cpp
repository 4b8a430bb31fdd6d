// What auctl lets through to the daemon, and how it shows the daemon's
// state: without a network.
#include <gtest/gtest.h>

#include "listen.h"
#include "state.h"
#include "values.h"

namespace {

// One value for one element: sent as SENT (relative: with "add"), or refused.
struct ValueCase {
    const char *tag;
    const char *value;
    const char *sent;       // nullptr: refused
    bool relative = false;  // sent as a change
    bool noted = false;     // a note says it was taken as 100
};

void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.tag << " '" << c.value << "'";
}

class AuctlCheckValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(AuctlCheckValue, IsSentCheckedOrRefusedWithWhatIsAllowed)
{
    const ValueCase &c = GetParam();
    const AuctlElement *element = auctl_find_tag(c.tag);
    ASSERT_NE(element, nullptr);
    AuctlValue sent;
    std::string error;
    const bool accepted = auctl_check_value(*element, c.value, sent, error);
    ASSERT_EQ(accepted, c.sent != nullptr) << error;
    if (accepted) {
        EXPECT_EQ(sent.text, c.sent);
        EXPECT_EQ(sent.relative, c.relative);
        EXPECT_EQ(sent.note.empty(), !c.noted) << sent.note;
        return;
    }
    const std::string name = auctl_element_name(*element);
    EXPECT_EQ(error.rfind(name + " needs ", 0), 0u) << error;
    EXPECT_NE(error.find(std::string("not '") + c.value + "'"), std::string::npos) << error;
    const bool gain = name.find("gain") != std::string::npos;
    EXPECT_NE(error.find(gain ? "whole number from 0 to 100" : "+ (the next port) or a port name ("),
              std::string::npos)
        << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuctlCheckValue,
    ::testing::Values(
        // gains: whole numbers 0..100, sent without leading zeros
        ValueCase{"record(gain)", "0", "0"}, ValueCase{"record(gain)", "40", "40"},
        ValueCase{"play(gain)", "100", "100"}, ValueCase{"play(gain)", "007", "7"},
        ValueCase{"monitor(gain)", "10", "10"}, ValueCase{"monitor(gain)", "000", "0"},
        // the scale is 0..100 already: a percentage is the level
        ValueCase{"play(gain)", "50%", "50"}, ValueCase{"play(gain)", "0%", "0"},
        // beyond 100: taken as 100, with a note, as a change beyond the scale is
        ValueCase{"play(gain)", "101", "100", false, true},
        ValueCase{"record(gain)", "1000", "100", false, true},
        ValueCase{"record(gain)", "99999999999999999999", "100", false, true},
        ValueCase{"play(gain)", "250%", "100", false, true},
        // changes: a sign before, or amixer's after the percent sign
        ValueCase{"play(gain)", "+5", "5", true}, ValueCase{"play(gain)", "-3", "-3", true},
        ValueCase{"play(gain)", "+5%", "5", true}, ValueCase{"play(gain)", "-5%", "-5", true},
        ValueCase{"play(gain)", "5%+", "5", true}, ValueCase{"play(gain)", "5%-", "-5", true},
        ValueCase{"record(gain)", "+0", "0", true}, ValueCase{"record(gain)", "-007", "-7", true},
        ValueCase{"record(gain)", "+250", "100", true}, ValueCase{"record(gain)", "-1000%", "-100", true},
        // anything else is refused
        ValueCase{"play(gain)", "abc", nullptr}, ValueCase{"play(gain)", "", nullptr},
        ValueCase{"play(gain)", "hello world", nullptr}, ValueCase{"play(gain)", "%", nullptr},
        ValueCase{"play(gain)", "+", nullptr}, ValueCase{"play(gain)", "+%", nullptr},
        ValueCase{"play(gain)", "5%%", nullptr}, ValueCase{"play(gain)", "5+", nullptr},
        ValueCase{"play(gain)", "+5%+", nullptr}, ValueCase{"play(gain)", "%5", nullptr},
        ValueCase{"play(gain)", "++5", nullptr}, ValueCase{"play(gain)", "5 %", nullptr},
        ValueCase{"record(gain)", "40.5", nullptr}, ValueCase{"record(gain)", " 40", nullptr},
        ValueCase{"record(gain)", "0x10", nullptr}, ValueCase{"record(gain)", "--help", nullptr},
        ValueCase{"monitor(gain)", "1e2", nullptr},
        // ports: "+", a name case aside, or the one name it begins
        ValueCase{"record(port)", "+", "+"}, ValueCase{"record(port)", "microphone", "microphone"},
        ValueCase{"record(port)", "Microphone", "microphone"}, ValueCase{"record(port)", "mic", "microphone"},
        ValueCase{"record(port)", "m", "microphone"}, ValueCase{"record(port)", "Line", "line"},
        ValueCase{"record(port)", "LI", "line"}, ValueCase{"play(port)", "line", "line"},
        ValueCase{"play(port)", "head", "headphone"}, ValueCase{"play(port)", "HEADPHONE", "headphone"},
        ValueCase{"play(port)", "", nullptr}, ValueCase{"play(port)", "-3", nullptr},
        ValueCase{"play(port)", "microphone", nullptr}, ValueCase{"record(port)", "headphone", nullptr},
        ValueCase{"play(port)", "line out", nullptr}, ValueCase{"play(port)", "lines", nullptr},
        ValueCase{"play(port)", "++", nullptr}, ValueCase{"record(port)", "speaker", nullptr},
        ValueCase{"record(port)", "{line", nullptr}, ValueCase{"record(port)", "li\nne", nullptr},
        ValueCase{"record(port)", "mic*", nullptr}, ValueCase{"record(port)", "[exit]", nullptr}));

// The level in an announcement: what top draws, and the JSON's numbers.
TEST(AuctlAnnouncedGain, IsAPlainWholeNumberFromZeroToAHundred)
{
    for (const auto &[text, level] : std::vector<std::pair<std::string, int>>{
             {"0", 0}, {"40", 40}, {"100", 100}, {"101", -1}, {"-1", -1}, {"040", -1},
             {"+5", -1}, {"50%", -1}, {"", -1}, {"abc", -1}, {"4 0", -1}})
        EXPECT_EQ(auctl_announced_gain(text), level) << text;
}

// The names a port can have, in the daemon's order: they are what a name
// typed is matched against, and what the message lists.
TEST(AuctlPortNames, AreTheDaemonsForEachSide)
{
    EXPECT_EQ(auctl_port_names(*auctl_find_tag("record(port)")),
              (std::vector<std::string>{"microphone", "line"}));
    EXPECT_EQ(auctl_port_names(*auctl_find_tag("play(port)")),
              (std::vector<std::string>{"headphone", "line"}));
}

TEST(AuctlElements, FiveWithTheirNamesAndOnlyTheMonitorGainUnannounced)
{
    for (const char *tag : {"record(port)", "play(port)", "record(gain)", "play(gain)", "monitor(gain)"}) {
        const AuctlElement *element = auctl_find_tag(tag);
        ASSERT_NE(element, nullptr) << tag;
        EXPECT_EQ(auctl_find_element(element->subject, element->what), element);
        EXPECT_EQ(element->announced, std::string(tag) != "monitor(gain)") << tag;
    }
    EXPECT_EQ(auctl_element_name(*auctl_find_tag("play(port)")), "play port");
    EXPECT_EQ(auctl_find_element("monitor", "port"), nullptr);
    EXPECT_EQ(auctl_find_element("record", "volume"), nullptr);
}

AuctlState sample_state()
{
    AuctlState state;
    for (const AuctlAnnouncement &ann :
         {AuctlAnnouncement{"play(port)", "headphone"}, AuctlAnnouncement{"record(port)", "microphone"},
          AuctlAnnouncement{"record(gain)", "40"}, AuctlAnnouncement{"play(gain)", "30"}})
        EXPECT_TRUE(auctl_state_update(state, ann));
    return state;
}

TEST(AuctlState, CompleteOnceEachAnnouncedElementCame)
{
    AuctlState state;
    EXPECT_TRUE(auctl_state_empty(state));
    EXPECT_FALSE(auctl_state_update(state, {"monitor(gain)", "3"}));
    EXPECT_FALSE(auctl_state_update(state, {"volume", "3"}));
    EXPECT_TRUE(auctl_state_update(state, {"play(gain)", "3"}));
    EXPECT_FALSE(auctl_state_empty(state));
    EXPECT_FALSE(auctl_state_complete(state));
    EXPECT_TRUE(auctl_state_complete(sample_state()));
}

TEST(AuctlState, TextHasOneLinePerElementInAuctlsOwnWords)
{
    EXPECT_EQ(auctl_state_text(sample_state()),
              "record port  microphone\n"
              "record gain  40\n"
              "play port    headphone\n"
              "play gain    30\n");
    AuctlState partial;
    auctl_state_update(partial, {"play(port)", "a\nb"});
    EXPECT_EQ(auctl_state_text(partial), "play port    a\\x0ab\n");
}

TEST(AuctlState, JsonHasNumbersForGainsAndNullForWhatIsUnknown)
{
    EXPECT_EQ(auctl_state_json(sample_state()),
              R"({"record":{"port":"microphone","gain":40},"play":{"port":"headphone","gain":30}})");
    AuctlState odd;
    auctl_state_update(odd, {"record(port)", "say \"hi\""});
    auctl_state_update(odd, {"record(gain)", "040"});
    auctl_state_update(odd, {"play(gain)", ""});
    EXPECT_EQ(auctl_state_json(odd),
              R"({"record":{"port":"say \"hi\"","gain":"040"},"play":{"port":null,"gain":""}})");
    // the daemon's -1, a gain it could not read, is a number too
    auctl_state_update(odd, {"play(gain)", "-1"});
    auctl_state_update(odd, {"record(gain)", "-2"});
    EXPECT_EQ(auctl_state_json(odd),
              R"({"record":{"port":"say \"hi\"","gain":"-2"},"play":{"port":null,"gain":-1}})");
}

// What watch, session and top show of a run of announcements: the first
// of each element, then only a value that differs from the one shown last
// (every one with --all); never what is none of the four elements.
TEST(AuctlView, ShowsChangesOnlyUnlessAllAndNeverAnotherElement)
{
    const std::vector<AuctlAnnouncement> run = {
        {"play(port)", "headphone"}, {"record(port)", "microphone"}, {"record(gain)", "0"},
        {"play(gain)", "30"},
        // another client's "state": four repeats
        {"play(port)", "headphone"}, {"record(port)", "microphone"}, {"record(gain)", "0"},
        {"play(gain)", "30"},
        {"record(gain)", "40"}, {"record(gain)", "40"}, {"record(gain)", "0"},
        // announcements of other kinds: never elements
        {"monitor(gain)", "3"}, {"refused(record(port))", "speaker"}, {"play(gain)x", "1"},
        {"play(port)", "line"}, {"play(gain)", "-1"}, {"play(gain)", "-1"}, {"play(gain)", "30"}};
    const std::string changes = "yyyy" "nnnn" "yny" "nnn" "yyny";
    const std::string every = "yyyy" "yyyy" "yyy" "nnn" "yyyy";
    for (const bool all : {false, true}) {
        AuctlView view{all, {}};
        std::string shown;
        for (const AuctlAnnouncement &ann : run)
            shown += auctl_view_take(view, ann) ? 'y' : 'n';
        EXPECT_EQ(shown, all ? every : changes) << (all ? "--all" : "changes only");
    }
}

// A session's own answer is taken as shown without a line: the next
// announcement of that value repeats it.
TEST(AuctlView, MarkedValueIsNotShownAgain)
{
    AuctlView view;
    auctl_view_mark(view, {"record(gain)", "40"});
    EXPECT_FALSE(auctl_view_take(view, {"record(gain)", "40"}));
    EXPECT_TRUE(auctl_view_take(view, {"record(gain)", "41"}));
}

}  // namespace
