// The simulated ALSA card as another mixer program sees it: amixer lists,
// reads and writes its controls, hears its events and meets its faults.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "sim_card.h"

using namespace std::chrono_literals;

namespace {

class SimCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SimCard::have_amixer())
            GTEST_SKIP() << "amixer (alsa-utils) is not installed";
    }
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

}  // namespace

TEST_F(SimCardTest, DefaultCardHasPcmAndTwoInputsWithAnExclusiveSource)
{
    SimCard card;
    const ProgramResult all = card.run({"amixer"});
    ASSERT_EQ(all.status, 0) << all.output;
    EXPECT_TRUE(has(all.output, "Simple mixer control 'PCM',0\n  Capabilities: pvolume\n")) << all.output;
    EXPECT_TRUE(has(all.output, "Limits: Playback 0 - 255")) << all.output;
    EXPECT_TRUE(has(all.output, "Front Right: Playback 128 [50%]")) << all.output;
    const ProgramResult mic = card.run({"amixer", "sget", "Mic"});
    EXPECT_TRUE(has(mic.output, "cvolume cswitch cswitch-joined cswitch-exclusive")) << mic.output;
    EXPECT_TRUE(has(mic.output, "Limits: Capture 0 - 31")) << mic.output;
    EXPECT_TRUE(has(mic.output, "Capture 0 [0%] [on]")) << mic.output;
    EXPECT_TRUE(has(card.run({"amixer", "sget", "Line"}).output, "Capture 0 [0%] [off]"));
}

// Cards that lack what the default card has.
struct OddCard {
    std::vector<std::string> state;  // state lines over the default card
    const char *shown;               // in amixer's list of controls
    const char *absent;              // not in it
};

TEST_F(SimCardTest, OddCardsShowOnlyWhatTheyHave)
{
    const OddCard cards[] = {
        {{"pcm_range none"}, "'Mic',0", "'PCM'"},
        {{"line_range none"}, "'Mic',0\n  Capabilities: cvolume cswitch cswitch-joined cswitch-exclusive", "'Line'"},
        {{"selector switches"}, "'Mic',0\n  Capabilities: cvolume cswitch cswitch-joined\n", "exclusive"},
        {{"selector input_source", "source line"}, "'Input Source',0\n  Capabilities: cenum\n  Items: 'Mic' 'Line'\n  Item0: 'Line'", "cswitch"},
        {{"selector none"}, "'Line',0\n  Capabilities: cvolume\n", "cswitch"},
        {{"pcm_range 10 20", "pcm 15"}, "Limits: Playback 10 - 20", "Playback 0"},
        {{"input_volumes 0", "capture_range 0 63", "selector input_source"},
         "'Capture',0\n  Capabilities: cvolume\n", "'Mic',0"},
    };
    for (const OddCard &odd : cards) {
        SCOPED_TRACE(odd.state.front());
        SimCard card(odd.state);
        const ProgramResult all = card.run({"amixer"});
        ASSERT_EQ(all.status, 0) << all.output;
        EXPECT_TRUE(has(all.output, odd.shown)) << all.output;
        EXPECT_FALSE(has(all.output, odd.absent)) << all.output;
    }
}

TEST_F(SimCardTest, WritesOfEitherSideReachTheOther)
{
    SimCard card;
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "PCM", "40%"}).status, 0);
    EXPECT_EQ(card.get("pcm"), "102 102");
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "Line", "cap"}).status, 0);
    EXPECT_EQ(card.get("source"), "line");
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "Mic", "99"}).status, 0);
    EXPECT_EQ(card.get("mic"), "31 31") << "a raw value beyond the range is clamped";

    card.set("line 10 20");
    const std::string line = card.run({"amixer", "sget", "Line"}).output;
    EXPECT_TRUE(has(line, "Front Left: Capture 10 [32%] [on]")) << line;
    EXPECT_TRUE(has(line, "Front Right: Capture 20 [65%] [on]")) << line;
}

TEST_F(SimCardTest, SwitchesSelectAnyCombinationOfInputs)
{
    SimCard card({"selector switches"});
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "Line", "cap"}).status, 0);
    EXPECT_EQ(card.get("line_switch"), "1");
    EXPECT_EQ(card.get("mic_switch"), "1") << "switches are not exclusive";
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "Mic", "nocap"}).status, 0);
    EXPECT_EQ(card.get("mic_switch"), "0");
}

TEST_F(SimCardTest, InjectedFaultsReachAmixer)
{
    SimCard card({"open_errno ENODEV"});
    ProgramResult result = card.run({"amixer"});
    EXPECT_NE(result.status, 0);
    EXPECT_TRUE(has(result.output, "No such device")) << result.output;

    card.set("open_errno none");
    card.set("fail write_pcm EIO");
    result = card.run({"amixer", "sset", "PCM", "10%"});
    EXPECT_NE(result.status, 0) << result.output;
    EXPECT_EQ(card.get("pcm"), "128 128");
    card.set("unfail write_pcm");
    EXPECT_EQ(card.run({"amixer", "-q", "sset", "PCM", "0"}).status, 0);
    EXPECT_EQ(card.get("pcm"), "0 0");
}

TEST_F(SimCardTest, ChangesByAnotherProcessArriveAsEvents)
{
    SimCard card;
    ProgramResult events;
    std::thread listener([&] { events = card.run({"timeout", "2", "stdbuf", "-oL", "amixer", "events"}); });
    std::this_thread::sleep_for(700ms);
    card.set("mic 5 5");
    card.set("source line");
    listener.join();
    EXPECT_TRUE(has(events.output, "event value: numid=2,iface=MIXER,name='Mic Capture Volume'")) << events.output;
    EXPECT_TRUE(has(events.output, "event value: numid=4,iface=MIXER,name='Capture Source'")) << events.output;
    EXPECT_FALSE(has(events.output, "event value: numid=1,")) << "only what changed";
}

TEST_F(SimCardTest, ControlProgramChangesReadsAndRefusesBadValues)
{
    SimCard card;
    const std::string ctl = NUV_ALSA_SIM_CTL;
    EXPECT_EQ(card.run({ctl, card.state_path(), "set", "pcm", "7", "9"}).status, 0);
    EXPECT_EQ(card.run({ctl, card.state_path(), "get", "pcm"}).output, "7 9\n");
    EXPECT_EQ(card.run({ctl, card.state_path(), "fail", "read_mic", "EBUSY"}).status, 0);
    EXPECT_EQ(card.get("fail read_mic"), "EBUSY");
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"set", "pcm", "loud"}, {"set", "selector", "knob"}, {"set", "source", "pcm"},
          {"fail", "write_pcm", "ENOTANERRNO"}, {"set", "pcm_range", "5", "5"}, {"frob"}}) {
        std::vector<std::string> argv = {ctl, card.state_path()};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(card.run(argv).status, 2) << bad.front();
    }
    EXPECT_EQ(card.get("pcm"), "7 9");
    EXPECT_EQ(card.get("selector"), "capture_source");
}
