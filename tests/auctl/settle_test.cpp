// Whether the daemon took a change, decided from the announcements that
// came after it: a table of what the daemon (and other clients) may send,
// without sockets or terminals.
#include <gtest/gtest.h>

#include "settle.h"

namespace {

// One change and what came after it. Each event is an announcement
// "ELEMENT VALUE", or "! ELEMENT VALUE" for the daemon's refusal of a
// message that named them, or "?" for the moment "state" goes out to ask,
// or "." for the end of the wait. The events are fed until the verdict is no
// longer open.
struct SettleCase {
    const char *name;
    const char *tag;
    const char *value;  // as sent; for a relative change the signed amount
    bool relative;
    std::vector<std::string> events;
    AuctlVerdict verdict;
    std::vector<std::string> answer;  // "ELEMENT VALUE" of what it announced for the change
    std::string now;                  // not_taken, unread: the value the element holds;
                                      // refused: the reason
    size_t fed;                       // events taken before the verdict was known
};

void PrintTo(const SettleCase &c, std::ostream *os)
{
    *os << c.name;
}

const char *verdict_name(AuctlVerdict verdict)
{
    switch (verdict) {
    case AuctlVerdict::open: return "open";
    case AuctlVerdict::taken: return "taken";
    case AuctlVerdict::not_taken: return "not_taken";
    case AuctlVerdict::unread: return "unread";
    case AuctlVerdict::refused: return "refused";
    }
    return "?";
}

class AuctlSettleTake : public ::testing::TestWithParam<SettleCase> {};

TEST_P(AuctlSettleTake, DecidesFromTheAnnouncementsAsTheyCome)
{
    const SettleCase &c = GetParam();
    AuctlSettle s = auctl_settle_start(c.tag, c.value, c.relative);
    AuctlVerdict verdict = AuctlVerdict::open;
    size_t fed = 0;
    for (const std::string &event : c.events) {
        if (verdict != AuctlVerdict::open)
            break;
        ++fed;
        if (event == "?") {
            s.asked = true;
        } else if (event == ".") {
            verdict = auctl_settle_end(s);
        } else if (event[0] == '!') {
            const size_t space = event.find(' ', 2);
            verdict = auctl_settle_refused(s, {event.substr(2, space - 2), event.substr(space + 1), "why"});
        } else {
            const size_t space = event.find(' ');
            verdict = auctl_settle_take(s, {event.substr(0, space), event.substr(space + 1)});
        }
    }
    EXPECT_STREQ(verdict_name(verdict), verdict_name(c.verdict));
    std::vector<std::string> answer;
    for (const AuctlAnnouncement &ann : s.answer)
        answer.push_back(ann.element + " " + ann.value);
    if (verdict == AuctlVerdict::taken || verdict == AuctlVerdict::refused) {
        EXPECT_EQ(answer, c.answer);
    }
    if (verdict == AuctlVerdict::not_taken || verdict == AuctlVerdict::unread) {
        EXPECT_EQ(s.now, c.now);
    }
    if (verdict == AuctlVerdict::refused) {
        EXPECT_EQ(s.reason, c.now);
    }
    EXPECT_EQ(fed, c.fed) << "the verdict came after another number of events";
}

// The daemon's answer to "state": its four elements back to back.
std::vector<std::string> state_answer(const std::string &record_port = "microphone",
                                      const std::string &record_gain = "0",
                                      const std::string &play_gain = "30")
{
    return {"play(port) headphone", "record(port) " + record_port, "record(gain) " + record_gain,
            "play(gain) " + play_gain};
}

// EVENTS followed by MORE.
std::vector<std::string> then(std::vector<std::string> events, const std::vector<std::string> &more)
{
    events.insert(events.end(), more.begin(), more.end());
    return events;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuctlSettleTake,
    ::testing::Values(
        // a value: its announcement, wherever it comes, says it took
        SettleCase{"GainTaken", "record(gain)", "40", false, {"record(gain) 40"},
                    AuctlVerdict::taken, {"record(gain) 40"}, "", 1},
        SettleCase{"GainAfterOtherChanges", "record(gain)", "40", false,
                    {"play(gain) 60", "record(gain) 7", "record(gain) 40"},
                    AuctlVerdict::taken, {"record(gain) 40"}, "", 3},
        SettleCase{"GainInAStateAnswer", "play(gain)", "30", false, then({"?"}, state_answer()),
                    AuctlVerdict::taken, {"play(gain) 30"}, "", 5},
        SettleCase{"GainNotTaken", "record(gain)", "40", false, then({"?"}, state_answer()),
                    AuctlVerdict::not_taken, {}, "0", 4},
        // before "state" was asked, another value may be another program's
        SettleCase{"OtherValueBeforeAsking", "record(gain)", "40", false, {"record(gain) 7", "."},
                    AuctlVerdict::open, {}, "", 2},
        SettleCase{"NothingCame", "record(gain)", "40", false, {"?", "."}, AuctlVerdict::open, {}, "", 2},
        SettleCase{"GainUnread", "record(gain)", "30", false, {"record(gain) -1"},
                    AuctlVerdict::unread, {}, "-1", 1},
        // a port by name: taken, and the gain of that side that follows it belongs to it
        SettleCase{"PortWithItsGain", "record(port)", "line", false, {"record(port) line", "record(gain) 55"},
                    AuctlVerdict::taken, {"record(port) line", "record(gain) 55"}, "", 2},
        SettleCase{"PortWhoseGainDidNotCome", "record(port)", "line", false, {"record(port) line", "."},
                    AuctlVerdict::taken, {"record(port) line"}, "", 2},
        SettleCase{"PortThenSomethingElse", "play(port)", "line", false,
                    {"play(port) line", "record(gain) 3"}, AuctlVerdict::taken, {"play(port) line"}, "", 2},
        SettleCase{"PortNotTaken", "record(port)", "line", false, then({"?"}, state_answer()),
                    AuctlVerdict::not_taken, {}, "microphone", 3},
        // "+": the port that stands alone, not one inside an answer to "state"
        SettleCase{"NextRecordPort", "record(port)", "+", false, {"record(port) line", "record(gain) 20"},
                    AuctlVerdict::taken, {"record(port) line", "record(gain) 20"}, "", 2},
        SettleCase{"NextRecordPortAfterAnotherClientsState", "record(port)", "+", false,
                    then(state_answer(), {"record(port) line", "record(gain) 20"}),
                    AuctlVerdict::taken, {"record(port) line", "record(gain) 20"}, "", 6},
        SettleCase{"NextRecordPortRefusedWhileAStateIsAnswered", "record(port)", "+", false,
                    then(then(state_answer(), {"?"}), state_answer()),
                    AuctlVerdict::not_taken, {}, "microphone", 7},
        SettleCase{"NextPlayPortWithItsGain", "play(port)", "+", false, {"play(port) line", "play(gain) 100"},
                    AuctlVerdict::taken, {"play(port) line", "play(gain) 100"}, "", 2},
        SettleCase{"NextPlayPortOnlyBeginsAStateAnswer", "play(port)", "+", false,
                    then(then(state_answer(), {"?"}), state_answer()),
                    AuctlVerdict::not_taken, {}, "headphone", 7},
        SettleCase{"NextPlayPortAfterAStateAnswer", "play(port)", "+", false,
                    then(state_answer(), {"play(port) line", "play(gain) 100"}),
                    AuctlVerdict::taken, {"play(port) line", "play(gain) 100"}, "", 6},
        SettleCase{"NextPlayPortThatNothingFollowed", "play(port)", "+", false, {"play(port) line", "."},
                    AuctlVerdict::taken, {"play(port) line"}, "", 2},
        // "add": the gain that stands alone, not one that continues a port or a state answer
        SettleCase{"AddTaken", "play(gain)", "5", true, {"play(gain) 35"},
                    AuctlVerdict::taken, {"play(gain) 35"}, "", 1},
        SettleCase{"AddAfterOtherClientsAdds", "play(gain)", "1", true, {"play(gain) 31", "play(gain) 32"},
                    AuctlVerdict::taken, {"play(gain) 31"}, "", 1},
        SettleCase{"AddNotTheGainOfAStateAnswer", "play(gain)", "5", true,
                    then(state_answer(), {"play(gain) 35"}), AuctlVerdict::taken, {"play(gain) 35"}, "", 5},
        SettleCase{"AddNotTheGainOfAPort", "record(gain)", "-5", true,
                    {"record(port) line", "record(gain) 20", "record(gain) 15"},
                    AuctlVerdict::taken, {"record(gain) 15"}, "", 3},
        SettleCase{"AddNotThePlayGainOfAPlayPort", "play(gain)", "5", true,
                    {"play(port) line", "play(gain) 100", "play(gain) 100"},
                    AuctlVerdict::taken, {"play(gain) 100"}, "", 3},
        // a daemon without "add" ignores it: the state's answer tells
        SettleCase{"AddIgnored", "record(gain)", "5", true, then({"?"}, state_answer("microphone", "12")),
                    AuctlVerdict::not_taken, {}, "12", 4},
        SettleCase{"AddUnread", "record(gain)", "5", true, {"record(gain) -1"},
                    AuctlVerdict::unread, {}, "-1", 1},
        // the daemon's refusal of the message: at once, with its reason; a
        // refusal of another message (another controller's) tells nothing
        SettleCase{"GainRefused", "record(gain)", "40", false, {"play(gain) 60", "! record(gain) 40"},
                    AuctlVerdict::refused, {}, "why", 2},
        SettleCase{"NextPortRefused", "record(port)", "+", false, {"! record(port) +"},
                    AuctlVerdict::refused, {}, "why", 1},
        SettleCase{"AddRefused", "play(gain)", "-5", true, {"! play(gain) -5"},
                    AuctlVerdict::refused, {}, "why", 1},
        SettleCase{"OtherMessagesRefused", "record(gain)", "40", false,
                    {"! record(gain) 41", "! play(gain) 40", "! - record(gain) 40", "record(gain) 40"},
                    AuctlVerdict::taken, {"record(gain) 40"}, "", 4},
        // a port taken whose remembered gain the mixer refused: refused, the
        // port kept as what it did announce
        SettleCase{"PortTakenItsGainRefused", "record(port)", "line", false,
                    {"record(port) line", "! record(port) line", "record(gain) 5"},
                    AuctlVerdict::refused, {"record(port) line"}, "why", 2}),
    [](const ::testing::TestParamInfo<SettleCase> &info) { return info.param.name; });

}  // namespace
