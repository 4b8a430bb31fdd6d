// The simulated ALSA card as another mixer program sees it: amixer lists,
// reads and writes its controls, hears its events and meets its faults.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <poll.h>
#include <thread>

#include "sim_card.h"

using namespace std::chrono_literals;

namespace {

class SimCardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, so the tests need no check of their
        // own.
        if (!SimCard::have_amixer())
            GTEST_SKIP() << "amixer (alsa-utils) is not installed";
    }
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

// How many times a text holds something.
int count(const std::string &text, const std::string &what)
{
    int found = 0;
    // The search goes on one character after the last hit, so overlapping matches count as well:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        found++;
    return found;
}

// True when the card's poll descriptors report something within the time.
bool readable(snd_ctl_t *ctl, int timeout_ms)
{
    struct pollfd fds[4];
    const int n = snd_ctl_poll_descriptors(ctl, fds, 4);
    // Covers a card that gives no descriptors, a poll that fails, and one that times out. A
    // timeout of 0 asks about this moment without waiting.
    if (n <= 0 || poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0)
        return false;
    // What poll reports belongs to the descriptor; the library translates it into what the card
    // means by it, and that is what callers should go by.
    unsigned short revents = 0;
    return snd_ctl_poll_descriptors_revents(ctl, fds, static_cast<unsigned int>(n), &revents) == 0 && revents != 0;
}

// The whole content of a file.
std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(SimCardTest, DefaultCardHasPcmAndTwoInputsWithAnExclusiveSource)
{
    SimCard card;
    const ProgramResult all = card.run({"amixer"});
    ASSERT_EQ(all.status, 0) << all.output;
    // The newline after "pvolume" is part of the match, so a further capability on that line would
    // fail the test. The rows of the next test rely on this too.
    EXPECT_TRUE(has(all.output, "Simple mixer control 'PCM',0\n  Capabilities: pvolume\n")) << all.output;
    EXPECT_TRUE(has(all.output, "Limits: Playback 0 - 255")) << all.output;
    // 128 of 255 is shown as 50%.
    EXPECT_TRUE(has(all.output, "Front Right: Playback 128 [50%]")) << all.output;
    const ProgramResult mic = card.run({"amixer", "sget", "Mic"});
    EXPECT_TRUE(has(mic.output, "cvolume cswitch cswitch-joined cswitch-exclusive")) << mic.output;
    EXPECT_TRUE(has(mic.output, "Limits: Capture 0 - 31")) << mic.output;
    // Mic is on and Line is off, as Mic is the default source and an exclusive selector allows one
    // input.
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
    // The first text must appear in amixer's output and the second must not. Texts that span lines
    // pin an element's name to its capabilities, and those ending in a newline pin where the list
    // stops. In the last row the added control has the name of a fixed one, so the range 0 - 255
    // must stay and 0 - 7 must not show up.
    const OddCard cards[] = {
        {{"pcm_range none"}, "'Mic',0", "'PCM'"},
        {{"line_range none"}, "'Mic',0\n  Capabilities: cvolume cswitch cswitch-joined cswitch-exclusive", "'Line'"},
        {{"selector switches"}, "'Mic',0\n  Capabilities: cvolume cswitch cswitch-joined\n", "exclusive"},
        {{"selector input_source", "source line"}, "'Input Source',0\n  Capabilities: cenum\n  Items: 'Mic' 'Line'\n  Item0: 'Line'", "cswitch"},
        {{"selector none"}, "'Line',0\n  Capabilities: cvolume\n", "cswitch"},
        {{"pcm_range 10 20", "pcm 15"}, "Limits: Playback 10 - 20", "Playback 0"},
        {{"input_volumes 0", "capture_range 0 63", "selector input_source"},
         "'Capture',0\n  Capabilities: cvolume\n", "'Mic',0"},
        {{"pcm_name Master"}, "'Master',0\n  Capabilities: pvolume\n", "'PCM'"},
        {{"mic_name Front Mic", "line_range none"},
         "'Front Mic',0\n  Capabilities: cvolume cswitch cswitch-joined cswitch-exclusive\n", "'Mic',0"},
        {{"selector input_source", "source_items Mic, Front Mic, Line", "source Front Mic"},
         "Items: 'Mic' 'Front Mic' 'Line'\n  Item0: 'Front Mic'", "cswitch"},
        {{"extra Mic Boost Volume 0 3"},  // a common volume, neither playback nor capture alone
         "'Mic Boost',0\n  Capabilities: volume\n  Playback channels: Front Left - Front Right\n"
         "  Capture channels: Front Left - Front Right\n  Limits: 0 - 3\n",
         "Playback 0 - 3\n"},
        {{"selector none", "extra Mic Playback Volume 0 15", "extra Mic Playback Switch"},
         "'Mic',0\n  Capabilities: pvolume cvolume pswitch\n", "cswitch"},
        {{"extra PCM Playback Volume 0 7"}, "Limits: Playback 0 - 255", "0 - 7"},  // the fixed control stays
    };
    for (const OddCard &odd : cards) {
        // Names the row in a failure by its first state line.
        SCOPED_TRACE(odd.state.front());
        SimCard card(odd.state);
        const ProgramResult all = card.run({"amixer"});
        ASSERT_EQ(all.status, 0) << all.output;
        EXPECT_TRUE(has(all.output, odd.shown)) << all.output;
        EXPECT_FALSE(has(all.output, odd.absent)) << all.output;
    }
}

// A codec's layout: renamed and added controls, more enumeration items than inputs.
TEST_F(SimCardTest, AddedControlsAndItemsAreReadWrittenAndFailedLikeTheFixedOnes)
{
    // The four items include two that are inputs of the card, Mic and Line, and two that are just
    // names. An added control gets a state key from its name, in lower case with underscores: "Mic
    // Boost Volume" is reached as mic_boost_volume. Its lines come after the "extra" line that
    // creates it, as mic_boost_volume 1 does here.
    SimCard card({"input_volumes 0", "capture_range 0 63", "selector input_source",
                  "source_items Mic, Front Mic, Line, CD", "extra Mic Boost Volume 0 3", "mic_boost_volume 1",
                  "extra Mic Playback Switch", "extra Capture Switch"});
    // amixer's sset of an element, and the state key and value it must become.
    const struct {
        const char *element, *value, *key, *becomes;
    } writes[] = {
        {"Mic Boost", "3", "mic_boost_volume", "3 3"},
        {"Mic", "unmute", "mic_playback_switch", "1 1"},
        {"Capture", "cap", "capture_switch", "1 1"},
        {"Input Source", "CD", "source", "CD"},
        {"Input Source", "Line", "source", "line"},  // the item of an input is the input
    };
    for (const auto &write : writes) {
        ASSERT_EQ(card.run({"amixer", "-q", "sset", write.element, write.value}).status, 0) << write.element;
        EXPECT_EQ(card.get(write.key), write.becomes) << write.element << " " << write.value;
    }

    // Different channels, to show that they are kept apart: 2 of 3 is the 67% expected on the
    // right.
    card.set("mic_boost_volume 0 2");
    card.set("source Front Mic");
    const std::string all = card.run({"amixer"}).output;
    EXPECT_TRUE(has(all, "'Mic Boost',0\n  Capabilities: volume\n")) << all;
    EXPECT_TRUE(has(all, "Front Left: 0 [0%]\n  Front Right: 2 [67%]")) << all;
    EXPECT_TRUE(has(all, "Item0: 'Front Mic'")) << all;

    card.set("fail write_mic_boost_volume EIO");
    // The control program is not involved here: amixer itself must meet the error, and the value
    // set before must survive the failed write.
    EXPECT_NE(card.run({"amixer", "-q", "sset", "Mic Boost", "1"}).status, 0);
    EXPECT_EQ(card.get("mic_boost_volume"), "0 2");
    EXPECT_EQ(card.get("fail write_mic_boost_volume"), "EIO");
    // A range of "none" removes an added control.
    card.set("extra Mic Boost Volume none");
    EXPECT_FALSE(has(card.run({"amixer"}).output, "Mic Boost")) << "dropped";
    EXPECT_EQ(card.get("fail write_mic_boost_volume"), "") << "with its fault";
    // The same name gives the same fault key, so a fault left behind by the dropped control would
    // hit this new one.
    card.set("extra Mic Boost Volume 0 3");
    EXPECT_EQ(card.run({"amixer", "-q", "sset", "Mic Boost", "1"}).status, 0) << "a new control has no old fault";
}

TEST_F(SimCardTest, WritesOfEitherSideReachTheOther)
{
    SimCard card;
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "PCM", "40%"}).status, 0);
    // 40% of 255 is 102.
    EXPECT_EQ(card.get("pcm"), "102 102");
    // With the default exclusive selector, turning capture on for Line moves the source away from
    // Mic.
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "Line", "cap"}).status, 0);
    EXPECT_EQ(card.get("source"), "line");
    ASSERT_EQ(card.run({"amixer", "-q", "sset", "Mic", "99"}).status, 0);
    EXPECT_EQ(card.get("mic"), "31 31") << "a raw value beyond the range is clamped";

    // Line is still the source from the write above, so both channels show [on]. 10 of 31 is 32%,
    // and 20 of 31 rounds to 65%.
    card.set("line 10 20");
    const std::string line = card.run({"amixer", "sget", "Line"}).output;
    EXPECT_TRUE(has(line, "Front Left: Capture 10 [32%] [on]")) << line;
    EXPECT_TRUE(has(line, "Front Right: Capture 20 [65%] [on]")) << line;
}

TEST_F(SimCardTest, SwitchesSelectAnyCombinationOfInputs)
{
    SimCard card({"selector switches"});
    // Mic is already on from the default card, so this adds Line to it.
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
    // The text is the C library's message for ENODEV, so the errno has passed through the ALSA
    // library unchanged.
    EXPECT_TRUE(has(result.output, "No such device")) << result.output;

    card.set("open_errno none");
    // The fault is set in the shared state, where the next amixer process finds it.
    card.set("fail write_pcm EIO");
    result = card.run({"amixer", "sset", "PCM", "10%"});
    EXPECT_NE(result.status, 0) << result.output;
    // The refused write leaves the default level.
    EXPECT_EQ(card.get("pcm"), "128 128");
    card.set("unfail write_pcm");
    EXPECT_EQ(card.run({"amixer", "-q", "sset", "PCM", "0"}).status, 0);
    EXPECT_EQ(card.get("pcm"), "0 0");
}

// Added controls are listed after the fixed ones, and heard like them.
TEST_F(SimCardTest, ChangesByAnotherProcessArriveAsEvents)
{
    SimCard card({"extra Mic Boost Volume 0 3", "extra Master Playback Switch"});
    ProgramResult events;
    // amixer listens until timeout ends it after two seconds. stdbuf makes it write line by line;
    // otherwise its output would wait in a buffer, as it does not go to a terminal, and be lost
    // when it is stopped.
    std::thread listener([&] { events = card.run({"timeout", "2", "stdbuf", "-oL", "amixer", "events"}); });
    // Gives amixer time to start and subscribe, as changes made before that would bring it no
    // events.
    std::this_thread::sleep_for(700ms);
    card.set("mic 5 5");
    card.set("source line");
    card.set("master_playback_switch 1");
    card.set("mic_boost_volume 2");
    // The listener's thread writes events, so it must be joined before the text is read.
    listener.join();
    // The added controls are numbered 5 and 6, after the fixed ones and in the order of their
    // "extra" lines.
    EXPECT_TRUE(has(events.output, "event value: numid=2,iface=MIXER,name='Mic Capture Volume'")) << events.output;
    EXPECT_TRUE(has(events.output, "event value: numid=4,iface=MIXER,name='Capture Source'")) << events.output;
    EXPECT_TRUE(has(events.output, "event value: numid=5,iface=MIXER,name='Mic Boost Volume'")) << events.output;
    EXPECT_TRUE(has(events.output, "event value: numid=6,iface=MIXER,name='Master Playback Switch'"))
        << events.output;
    // The control with number 1 was not set above, so an event for it would mean that changes are
    // reported too broadly.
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
    // Each of these must exit with 2. The name lengths come from ALSA, whose field for a control
    // name has 44 bytes with the final NUL: 28 characters and the 16 of " Playback Volume" make
    // 44, one too many. The range "5 5" is refused because it leaves nothing to choose from.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"set", "pcm", "loud"}, {"set", "selector", "knob"}, {"set", "source", "pcm"},
          {"fail", "write_pcm", "ENOTANERRNO"}, {"set", "pcm_range", "5", "5"}, {"frob"},
          {"set", "source", "CD"},                              // no such item
          {"set", "source_items", "Mic,", ",", "Line"},          // an empty item
          {"set", "extra", "Mic", "Boost", "0", "3"},            // neither a volume nor a switch
          {"set", "extra", "Mic", "Switch"},                     // the key of the Mic's capture switch
          {"set", "extra", "Gone", "Volume", "none"},            // no such control to drop
          {"set", "extra", std::string(40, 'x'), "Volume", "0", "3"},  // too long a name
          {"set", "pcm_name", std::string(28, 'x')},             // no room for " Playback Volume"
          {"set", "mic_boost_volume", "1"},                      // no such control
          {"fail", "write_mic_boost_volume", "EIO"}}) {
        std::vector<std::string> argv = {ctl, card.state_path()};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(card.run(argv).status, 2) << bad.front();
    }
    // None of the refused commands may have touched the values they named: pcm is still what the
    // first command set, and the selector is the default one.
    EXPECT_EQ(card.get("pcm"), "7 9");
    EXPECT_EQ(card.get("selector"), "capture_source");

    // Changes that name what an earlier change made.
    for (const std::vector<std::string> &good :
         {std::vector<std::string>{"set", "source_items", "Mic,", "CD,", "Line"}, {"set", "source", "CD"},
          {"set", "extra", "Mic", "Boost", "Volume", "0", "3"}, {"set", "mic_boost_volume", "2", "5"},
          {"fail", "read_mic_boost_volume", "EIO"}}) {
        // The words after the key are separate arguments, so a name with blanks, such as Mic Boost
        // Volume, arrives in pieces and has to be put together by the program.
        std::vector<std::string> argv = {ctl, card.state_path()};
        argv.insert(argv.end(), good.begin(), good.end());
        EXPECT_EQ(card.run(argv).status, 0) << good[1];
    }
    EXPECT_EQ(card.get("source"), "CD");
    // Set as 2 and 5 in a range of 0 to 3: the left value fits and the right one is cut to 3.
    EXPECT_EQ(card.get("mic_boost_volume"), "2 3") << "clamped into its range";
    EXPECT_EQ(card.get("fail read_mic_boost_volume"), "EIO");
    // Mic Boost Volume is the first added control, so X1 to X7 bring the count to eight and X8
    // must be refused.
    for (int i = 1; i < 8; i++)
        EXPECT_EQ(card.run({ctl, card.state_path(), "set", "extra", "X" + std::to_string(i), "Switch"}).status, 0);
    EXPECT_EQ(card.run({ctl, card.state_path(), "set", "extra", "X8", "Switch"}).status, 2) << "eight at most";
}

TEST_F(SimCardTest, WritersInSeveralProcessesLoseNoChangeOfEachOther)
{
    // The range gives the card the common capture volume that the third writer sets.
    SimCard card({"capture_range 0 63"});
    // Each writer reads every value it wrote back, after the others had time to overwrite it.
    const std::string loop = "for i in $(seq 1 25); do ";
    // The shell takes the two arguments after the script as $0 and $1, here the control program
    // and the state file. After a short sleep the value must read "$i $i"; otherwise the loop
    // prints what was lost and exits with 1, which shows up in the status checked at the end.
    const std::string check = "&& sleep 0.01 && [ \"$(\"$0\" \"$1\" get KEY)\" = \"$i $i\" ] || { echo lost KEY $i; exit 1; }; done";
    auto checked = [&](const std::string &write, const std::string &key) {
        std::string script = loop + write + " " + check;
        // Replaces KEY in the places where the script has it. The search starts over each time and
        // ends because the keys used here do not contain "KEY" themselves.
        for (size_t at; (at = script.find("KEY")) != std::string::npos;)
            script.replace(at, 3, key);
        return std::vector<std::string>{"sh", "-c", script, NUV_ALSA_SIM_CTL, card.state_path()};
    };
    // Two writers go through amixer and one through the control program, so both ways of changing
    // the card compete. The values stop at 25, within the 0 to 31 of Mic, so clamping cannot be
    // mistaken for a loss.
    const std::vector<std::vector<std::string>> writers = {
        checked("amixer -q sset PCM $i", "pcm"),
        checked("amixer -q sset Mic $i", "mic"),
        checked("\"$0\" \"$1\" set capture $i", "capture"),
    };
    // Sized before the threads start, so each can write its own element without the vector moving.
    std::vector<ProgramResult> results(writers.size());
    std::atomic<size_t> finished{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writers.size(); i++)
        threads.emplace_back([&, i] {
            results[i] = card.run(writers[i]);
            // Counted after the result is stored; the loop below ends when this reaches the number
            // of writers.
            finished++;
        });
    // This process writes another control all the while, as a program that maps the card does.
    int lost = 0;
    for (int i = 0; finished < writers.size(); i++) {
        // Kept to 0 to 31, the range of line, so that a clamped value does not count as lost.
        const std::string value = std::to_string(i % 32);
        card.set("line " + value);
        // One number sets both channels, so "7" must read back as "7 7".
        if (card.get("line") != value + " " + value)
            lost++;
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const ProgramResult &result : results)
        EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(lost, 0);
    // Each loop ends at 25, so these are the last values written by the three processes.
    EXPECT_EQ(card.get("pcm"), "25 25");
    EXPECT_EQ(card.get("mic"), "25 25");
    EXPECT_EQ(card.get("capture"), "25 25");
}

TEST_F(SimCardTest, MissingStateFileIsTheDefaultCardAndAnyOtherFileIsRefused)
{
    SimCard card({"pcm 7"});
    const std::string ctl = NUV_ALSA_SIM_CTL;
    // Takes the state away under the card object, so the pcm 7 it was given is gone and the
    // default 128 must be seen.
    ASSERT_EQ(unlink(card.state_path().c_str()), 0);
    EXPECT_EQ(card.run({ctl, card.state_path(), "get", "pcm"}).output, "128 128\n") << "shown without being made";
    // amixer must also find the default card when the file is missing.
    const ProgramResult made = card.run({"amixer", "sget", "PCM"});
    EXPECT_TRUE(has(made.output, "Front Left: Playback 128 [50%]")) << made.output;

    { std::ofstream(card.state_path()) << "pcm 40 40\n"; }  // text, as the card's state once was
    // Existing text is refused and not taken for a state to start over from.
    const ProgramResult refused = card.run({"amixer"});
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(has(refused.output, "Invalid argument")) << refused.output;
    for (const std::vector<std::string> &command : {std::vector<std::string>{"show"}, {"set", "pcm", "1"}}) {
        std::vector<std::string> argv = {ctl, card.state_path()};
        argv.insert(argv.end(), command.begin(), command.end());
        const ProgramResult result = card.run(argv);
        // A file that cannot be used exits with 1, unlike the 2 that the control program gives for
        // a bad command.
        EXPECT_EQ(result.status, 1) << command.front();
        EXPECT_TRUE(has(result.output, "Invalid argument")) << result.output;
    }
    EXPECT_EQ(file_text(card.state_path()), "pcm 40 40\n") << "a file that is no state is left alone";
}

// Whether the reading of events is told to fail before amixer starts listening, or after.
TEST_F(SimCardTest, FailingEventsReachAmixerOverAndOverAsFromAnUnpluggedCard)
{
    // Set beforehand, the fault is there when amixer subscribes; set later, it has to wake a
    // listener that is already waiting.
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "failing before amixer listens" : "failing while it listens");
        SimCard card(before ? std::vector<std::string>{"fail events EIO"} : std::vector<std::string>{});
        ProgramResult events;
        // A descriptor that stays readable makes amixer report the error again and again.
        std::thread listener([&] { events = card.run({"sh", "-c", "timeout 5 amixer events | head -n 40"}); });
        if (!before) {
            // Time for amixer to start listening, so that this round really tests a fault that
            // arrives later.
            std::this_thread::sleep_for(500ms);
            card.set("fail events EIO");
        }
        listener.join();
        // A single report would mean that the fault was used up by one reading; ten show that it
        // repeats.
        EXPECT_GE(count(events.output, "ERR: Input/output error"), 10) << events.output;
        // Being met many times does not clear the fault.
        EXPECT_EQ(card.get("fail events"), "EIO");
    }
}

TEST_F(SimCardTest, EventsReadAgainOnceTheirFaultIsGoneAndTheDescriptorCalmsDown)
{
    SimCard card;
    // Must come before the open below, which asks for "default" and has to get the simulated card
    // in this process.
    card.apply_to_this_process();
    snd_ctl_t *ctl = nullptr;
    // Without blocking, a read that finds no event returns at once; a blocking one would hang on
    // the last read of this test.
    ASSERT_EQ(snd_ctl_open(&ctl, "default", SND_CTL_NONBLOCK), 0);
    ASSERT_EQ(snd_ctl_subscribe_events(ctl, 1), 0);
    snd_ctl_event_t *event;
    // The event lives on the stack of this function and needs no free.
    snd_ctl_event_alloca(&event);
    EXPECT_FALSE(readable(ctl, 0)) << "nothing happened yet";

    card.set("fail events EPIPE");
    // Several rounds show that a failed read does not use up the fault and leaves the descriptor
    // readable, so a poll loop keeps being woken.
    for (int round = 0; round < 3; round++) {
        EXPECT_TRUE(readable(ctl, 1000)) << "round " << round;
        EXPECT_EQ(snd_ctl_read(ctl, event), -EPIPE) << "round " << round;
    }
    card.set("unfail events");
    // A real change after the fault is gone, so that there is exactly one event to read.
    card.set("pcm 3");
    ASSERT_TRUE(readable(ctl, 1000));
    // A result of 1 means that one event was read; the errors met before must not be left in front
    // of it.
    ASSERT_EQ(snd_ctl_read(ctl, event), 1);
    EXPECT_STREQ(snd_ctl_event_elem_get_name(event), "PCM Playback Volume");
    // Without an event the library may answer 0 or -EAGAIN, and both are accepted.
    const int more = snd_ctl_read(ctl, event);
    EXPECT_TRUE(more == 0 || more == -EAGAIN) << more;
    // If the wake-ups of the failing phase were not drained, the descriptor would stay readable
    // and a program that polls it would spin.
    EXPECT_FALSE(readable(ctl, 0)) << "a descriptor with nothing to give is not readable";
    snd_ctl_close(ctl);
}
