// What auctl lets through to the daemon, and how it shows the daemon's
// state: without a network.
#include <gtest/gtest.h>

#include "state.h"
#include "values.h"

namespace {

// One value for one element: sent as NORMALISED, or refused.
struct value_case {
    const char *tag;
    const char *value;
    const char *sent;  // nullptr: refused
};

void PrintTo(const value_case &c, std::ostream *os)
{
    *os << c.tag << " '" << c.value << "'";
}

class AuctlValue : public ::testing::TestWithParam<value_case> {};

TEST_P(AuctlValue, IsSentCheckedOrRefusedWithWhatIsAllowed)
{
    const value_case &c = GetParam();
    const auctl_element *element = auctl_find_tag(c.tag);
    ASSERT_NE(element, nullptr);
    std::string sent, error;
    const bool accepted = auctl_check_value(*element, c.value, sent, error);
    ASSERT_EQ(accepted, c.sent != nullptr) << error;
    if (accepted) {
        EXPECT_EQ(sent, c.sent);
        return;
    }
    const std::string name = auctl_element_name(*element);
    EXPECT_EQ(error.rfind(name + " needs ", 0), 0u) << error;
    EXPECT_NE(error.find(std::string("not '") + c.value + "'"), std::string::npos) << error;
    const bool gain = name.find("gain") != std::string::npos;
    EXPECT_NE(error.find(gain ? "whole number from 0 to 100" : "+ (the next port) or a port name"),
              std::string::npos)
        << error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuctlValue,
    ::testing::Values(
        // gains: whole numbers 0..100, sent without leading zeros
        value_case{"record(gain)", "0", "0"}, value_case{"record(gain)", "40", "40"},
        value_case{"play(gain)", "100", "100"}, value_case{"play(gain)", "007", "7"},
        value_case{"monitor(gain)", "10", "10"}, value_case{"monitor(gain)", "000", "0"},
        value_case{"play(gain)", "101", nullptr}, value_case{"play(gain)", "-3", nullptr},
        value_case{"play(gain)", "+5", nullptr}, value_case{"play(gain)", "abc", nullptr},
        value_case{"play(gain)", "hello world", nullptr}, value_case{"play(gain)", "", nullptr},
        value_case{"record(gain)", "40.5", nullptr}, value_case{"record(gain)", " 40", nullptr},
        value_case{"record(gain)", "0x10", nullptr}, value_case{"record(gain)", "1000", nullptr},
        value_case{"record(gain)", "--help", nullptr}, value_case{"monitor(gain)", "1e2", nullptr},
        // ports: "+" or a name
        value_case{"record(port)", "+", "+"}, value_case{"record(port)", "microphone", "microphone"},
        value_case{"play(port)", "line", "line"}, value_case{"play(port)", "line_out", "line_out"},
        value_case{"play(port)", "hdmi-2", "hdmi-2"}, value_case{"play(port)", "v1.2", "v1.2"},
        value_case{"play(port)", "", nullptr}, value_case{"play(port)", "-3", nullptr},
        value_case{"play(port)", "line out", nullptr}, value_case{"play(port)", "++", nullptr},
        value_case{"record(port)", "{line", nullptr}, value_case{"record(port)", "a\nb", nullptr},
        value_case{"record(port)", "line-", nullptr}, value_case{"record(port)", "a--b", nullptr},
        value_case{"record(port)", "$x", nullptr}, value_case{"record(port)", "[exit]", nullptr},
        value_case{"record(port)", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr}));

TEST(AuctlElements, FiveWithTheirNamesAndOnlyTheMonitorGainUnannounced)
{
    for (const char *tag : {"record(port)", "play(port)", "record(gain)", "play(gain)", "monitor(gain)"}) {
        const auctl_element *element = auctl_find_tag(tag);
        ASSERT_NE(element, nullptr) << tag;
        EXPECT_EQ(auctl_find_element(element->subject, element->what), element);
        EXPECT_EQ(element->announced, std::string(tag) != "monitor(gain)") << tag;
    }
    EXPECT_EQ(auctl_element_name(*auctl_find_tag("play(port)")), "play port");
    EXPECT_EQ(auctl_find_element("monitor", "port"), nullptr);
    EXPECT_EQ(auctl_find_element("record", "volume"), nullptr);
}

auctl_state sample_state()
{
    auctl_state state;
    for (const auctl_announcement &ann :
         {auctl_announcement{"play(port)", "headphone"}, auctl_announcement{"record(port)", "microphone"},
          auctl_announcement{"record(gain)", "40"}, auctl_announcement{"play(gain)", "30"}})
        EXPECT_TRUE(auctl_state_update(state, ann));
    return state;
}

TEST(AuctlState, CompleteOnceEachAnnouncedElementCame)
{
    auctl_state state;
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
    auctl_state partial;
    auctl_state_update(partial, {"play(port)", "a\nb"});
    EXPECT_EQ(auctl_state_text(partial), "play port    a\\x0ab\n");
}

TEST(AuctlState, JsonHasNumbersForGainsAndNullForWhatIsUnknown)
{
    EXPECT_EQ(auctl_state_json(sample_state()),
              R"({"record":{"port":"microphone","gain":40},"play":{"port":"headphone","gain":30}})");
    auctl_state odd;
    auctl_state_update(odd, {"record(port)", "say \"hi\""});
    auctl_state_update(odd, {"record(gain)", "040"});
    auctl_state_update(odd, {"play(gain)", ""});
    EXPECT_EQ(auctl_state_json(odd),
              R"({"record":{"port":"say \"hi\"","gain":"040"},"play":{"port":null,"gain":""}})");
}

}  // namespace
