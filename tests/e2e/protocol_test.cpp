// The control protocol end to end, on both mixers (the simulated OSS mixer
// and the simulated ALSA card): commands, their announcements, the mixer
// changes they cause, and messages the daemon must drop or report.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sys/mount.h>
#include <thread>

#include "both_mixers.h"
#include "e2e.h"
#include "truth.h"

namespace {

constexpr const char *IGNORED = "nuv_audioctl: control message ignored: ";

bool contains(const std::vector<std::string> &seen, const std::string &what)
{
    return std::find(seen.begin(), seen.end(), what) != seen.end();
}

// Each case is followed by a good command; the daemon must obey it, so no
// message, however bad, stops it from listening.
struct MessageCase {
    const char *datagram;
    const char *announcement;  // expected before the good command, or nullptr
    const char *report;        // text of the error report on stderr, or nullptr
    int pcm = -1;              // the playback level afterwards, when it matters
    const char *ignored = nullptr;  // text of the report of an ignored message, or nullptr
    bool refusal_said = true;  // a report comes with one refusal on the group
};

// The protocol cases run on both mixers.
class Protocol : public BothMixersDaemon {
protected:
    // Sends each case, then a good command, and checks what was announced,
    // what the mixer holds and what was reported.
    template <std::size_t N>
    void expect_messages(const MessageCase (&cases)[N])
    {
        int good = 10;
        int reports = 0;
        int ignored = 0;
        AnnouncedView view(startup_);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.datagram);
            const std::string pcm_before = mixer_->held("pcm");
            controller_.send(c.datagram);
            const std::string sentinel = "*/au_ctrl/* record(gain) " + std::to_string(++good);
            controller_.command("set record(gain) " + std::to_string(good));

            std::vector<std::string> seen, notices;
            while (auto a = controller_.receive(3s)) {
                if (*a == sentinel)
                    break;
                if (is_announcement(*a))
                    seen.push_back(*a);
                else if (is_notice(*a) && *a != c.datagram)
                    notices.push_back(*a);
            }
            ASSERT_TRUE(daemon_->running());
            if (c.announcement) {
                EXPECT_TRUE(contains(seen, c.announcement));
            }
            // A refused message is said once on the group, with its reason;
            // nothing else is.
            if (c.report && c.refusal_said) {
                ASSERT_EQ(notices.size(), 1u);
                EXPECT_EQ(notices[0].rfind("*/au_ctrl/* refused ", 0), 0u) << notices[0];
                EXPECT_NE(notices[0].find(c.report), std::string::npos) << notices[0];
                EXPECT_EQ(notices[0].find_first_of("\r\n"), std::string::npos) << notices[0];
            } else {
                EXPECT_EQ(notices, std::vector<std::string>{});
            }
            // Nothing but the expected announcement (and the controller's own
            // datagram, which it hears too): a message that is dropped or refused
            // announces nothing, and nothing is announced twice.
            for (const auto &a : seen)
                EXPECT_TRUE((c.announcement && a == c.announcement) || a == c.datagram) << a;
            for (const auto &a : seen)
                if (a != c.datagram)
                    view.take({a});
            view.take({sentinel});
            EXPECT_EQ(view.disagreement(*mixer_), "");
            if (c.pcm >= 0) {
                EXPECT_TRUE(mixer_->wait_level("pcm", c.pcm)) << mixer_->held("pcm");
            } else if (!c.announcement) {
                EXPECT_EQ(mixer_->held("pcm"), pcm_before) << "a dropped message changed the volume";
            }
            const std::string err = errors();
            if (c.report) {
                ++reports;
                EXPECT_NE(err.find(std::string(REPORT)), std::string::npos);
                EXPECT_NE(err.find(c.report), std::string::npos) << err;
            }
            if (c.ignored) {
                ++ignored;
                EXPECT_NE(err.find(std::string(IGNORED) + c.ignored), std::string::npos) << err;
            }
            EXPECT_EQ(count_of(err, REPORT), reports) << err;
            EXPECT_EQ(count_of(err, IGNORED), ignored) << err;
            EXPECT_EQ(count_of(err, "\n"), reports + ignored) << "each report is one line";
        }
    }
};

}  // namespace

NUV_ON_BOTH_MIXERS(Protocol);

// A command is applied first and then announced once, with what the mixer
// holds: when its announcement arrives the mixer already has the value (an
// over-range gain as the mixer took it), and no later run repeats it.
TEST_P(Protocol, GainIsAppliedThenAnnouncedOnceAsTheMixerHoldsIt)
{
    const std::pair<const char *, int> cases[] = {{"40", 40}, {"150", 100}, {"-3", 0}, {"50.7", 50}};
    for (const auto &[written, held] : cases) {
        SCOPED_TRACE(written);
        controller_.command(std::string("set record(gain) ") + written);
        EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) " + std::to_string(held));
        EXPECT_TRUE(mixer_->wait_level("mic", held, 0ms)) << mixer_->held("mic");
        EXPECT_EQ(controller_.announcements_for(2500ms), std::vector<std::string>{});
    }
}

namespace {

// A command padded with blanks so that its last word begins at byte offset
// `at`: the channel reads 4096 bytes at once, so a datagram cut there would
// end in the first bytes of that word ("100" as "1").
std::string padded(const std::string &command, std::size_t at, const std::string &last)
{
    return command + std::string(at - command.size(), ' ') + last;
}

// "set play(gain) 100" lines, enough that the last one crosses byte 4096.
std::string batch_cut_in_its_last_line()
{
    const std::string line = "*/au_ctrl/* set play(gain) 100\n";
    std::string batch;
    while (batch.size() + line.size() <= 4096)
        batch += line;
    return batch + "*/au_ctrl/* set play(gain) 100";
}

}  // namespace

TEST_P(Protocol, MessagesAreExecutedDroppedOrReportedAndTheNextOneStillWorks)
{
    const MessageCase cases[] = {
        {"*/au_ctrl/* set play(gain) 41", "*/au_ctrl/* play(gain) 41", nullptr, 41},
        {" */au_ctrl/* set play(gain) 42", nullptr, nullptr},
        {"*/au_ctrl/*  set play(gain) 43", "*/au_ctrl/* play(gain) 43", nullptr},
        {"/au_ctrl/ set play(gain) 44", "*/au_ctrl/* play(gain) 44", nullptr},
        {"au_ctrl set play(gain) 45", nullptr, nullptr},
        {"/au_ctrl set play(gain) 46", nullptr, nullptr},
        // Meant for the daemon but ignored: reported on standard error only.
        {"*/AU_CTRL/* set play(gain) 47", nullptr, nullptr, -1,
         "address word \"*/AU_CTRL/*\" in the wrong case: it must hold \"/au_ctrl/\""},
        {"*/au_ctrl/* set Play(gain) 48", nullptr, nullptr, -1, "unknown tag \"Play(gain)\""},
        {"*/au_ctrl/* SET play(gain) 49", nullptr, nullptr, -1, "unknown command \"SET\""},
        {"{*/au_ctrl/*} set play(gain) 50", "*/au_ctrl/* play(gain) 50", nullptr},
        {"*/au_ctrl/*\tset play(gain) 51", nullptr, nullptr},
        {"*/au_ctrl/* set play(gain) {52}", "*/au_ctrl/* play(gain) 52", nullptr, 52},
        // Words past a command's tag and value: not understood whole, so
        // nothing of it is done.
        {"*/au_ctrl/* set play(gain) 53 extra words", nullptr,
         "set takes a tag and a value, nothing more: \"set play(gain) 53 extra words\""},
        {"*/au_ctrl/* add play(gain) 5 junk", nullptr,
         "add takes a tag and a value, nothing more: \"add play(gain) 5 junk\""},
        {"*/au_ctrl/* set play(port) line extra", nullptr,
         "set takes a tag and a value, nothing more: \"set play(port) line extra\""},
        {"*/au_ctrl/* set play(gain) {54", nullptr, "unmatched open brace in list"},
        // Not addressed to the daemon: dropped unparsed, whatever its syntax.
        {"{ no address and not a list", nullptr, nullptr},
        {"*/au_ctrl/* set play(gain) -3", "*/au_ctrl/* play(gain) 0", nullptr, 0},
        {"*/au_ctrl/* set play(port) -3", nullptr, "unknown play port '-3' (headphone, line)"},
        {"*/au_ctrl/* -set play(gain) 55", nullptr, nullptr, -1, "unknown command \"-set\""},
        {"*/au_ctrl/* set -play(gain) 56", nullptr, nullptr, -1, "unknown tag \"-play(gain)\""},
        // What the daemon sends, heard from another daemon: passed by in silence.
        {"*/au_ctrl/* play(gain) 57", nullptr, nullptr},
        {"*/au_ctrl/* refused play(gain) abc {can't set \"play(gain)\": value \"abc\" is no number}", nullptr,
         nullptr},
        {"*/au_ctrl/* started 4242 2026-01-05T10:11:12.345Z", nullptr, nullptr},
        {"*/au_ctrl/* ended 4242 signal SIGTERM", nullptr, nullptr},
        {"*/au_ctrl/* active\n*/au_ctrl/* set play(gain) 58", "*/au_ctrl/* play(gain) 58", nullptr},
        {"*/au_ctrl/* active\nset play(gain) 58", nullptr, nullptr, -1,
         "a line of a batch without the address word: \"set play(gain) 58\""},
        {"*/au_ctrl/* set play(gain) 59\n", "*/au_ctrl/* play(gain) 59", nullptr},
        {"", nullptr, nullptr},
        {"*/au_ctrl/* set monitor(gain) 60", nullptr, nullptr},
        {"*/au_ctrl/* set monitor(gain) 12abc", nullptr, "can't set \"monitor(gain)\": value \"12abc\" is no number"},
        {"*/au_ctrl/* set record(port) speaker", nullptr,
         "unknown record port 'speaker' (microphone, line)"},
        {"*/au_ctrl/* \xff\x80 set", nullptr, nullptr, -1, "unknown command \"\xc3\xbf\\xc2\\x80\""},
        // A value with a line end would be announced as two messages, the
        // second one a command the daemon hears itself send.
        {"*/au_ctrl/* set record(gain) \"0\\n*/au_ctrl/* set record(port) microphone\"", nullptr,
         "record(gain) value refused: it holds a control character"},
        {"*/au_ctrl/* set play(gain) \"61\\r*/au_ctrl/* set play(port) +\"", nullptr,
         "play(gain) value refused: it holds a control character"},
        {"*/au_ctrl/* set play(port) {line\x01}", nullptr,
         "play(port) value refused: it holds a control character"},
        {"*/au_ctrl/* set play(gain) \"62\\x00\"", nullptr,
         "play(gain) value refused: it holds a control character"},
    };
    expect_messages(cases);
    // The refused port changed nothing: the source stayed the microphone.
    EXPECT_TRUE(mixer_->wait_source("microphone", 0ms)) << mixer_->held();
}

// What the daemon cannot use whole it refuses whole, with one report line:
// a datagram longer than one read, a gain that does not begin with a number.
TEST_P(Protocol, LongDatagramsAndValuesWithoutANumberAreRefusedWholeAndSaid)
{
    const std::string gain = "*/au_ctrl/* set play(gain)";
    const std::string cut_to_10 = padded(gain, 4094, "100");
    const std::string cut_to_1 = padded(gain, 4095, "100");
    const std::string cut_away = padded(gain, 5000, "100");
    const std::string huge = padded(gain, 60000, "100");
    const std::string fits = padded(gain, 4094, "65");
    const std::string batch = batch_cut_in_its_last_line();
    const std::string port_cut_to_line = padded("*/au_ctrl/* set record(port)", 4092, "lineXX");
    const auto dropped = [](const std::string &datagram) {
        return "datagram of " + std::to_string(datagram.size()) + " bytes dropped: longer than 4096";
    };
    const std::string dropped_texts[] = {dropped(cut_to_10), dropped(cut_to_1), dropped(cut_away),
                                         dropped(huge), dropped(batch), dropped(port_cut_to_line)};
    const MessageCase cases[] = {
        // A datagram that does not fit one read is dropped whole and said:
        // no cut value, no cut last line of a batch, no cut port name runs.
        // Whom such a datagram was for is not known: it is said on standard
        // error only.
        {cut_to_10.c_str(), nullptr, dropped_texts[0].c_str(), -1, nullptr, false},
        {cut_to_1.c_str(), nullptr, dropped_texts[1].c_str(), -1, nullptr, false},
        {cut_away.c_str(), nullptr, dropped_texts[2].c_str(), -1, nullptr, false},
        {huge.c_str(), nullptr, dropped_texts[3].c_str(), -1, nullptr, false},
        {batch.c_str(), nullptr, dropped_texts[4].c_str(), -1, nullptr, false},
        {port_cut_to_line.c_str(), nullptr, dropped_texts[5].c_str(), -1, nullptr, false},
        {fits.c_str(), "*/au_ctrl/* play(gain) 65", nullptr, 65},
        // A gain is a number and nothing else; any other text changes nothing.
        {"*/au_ctrl/* set play(gain)", nullptr, "can't set \"play(gain)\": value \"\" is no number"},
        {"*/au_ctrl/* set play(gain) {}", nullptr, "can't set \"play(gain)\": value \"\" is no number"},
        {"*/au_ctrl/* set play(gain) abc", nullptr, "can't set \"play(gain)\": value \"abc\" is no number"},
        {"*/au_ctrl/* set play(gain) NaN", nullptr, "can't set \"play(gain)\": value \"NaN\" is no number"},
        {"*/au_ctrl/* set play(gain) x10", nullptr, "can't set \"play(gain)\": value \"x10\" is no number"},
        {"*/au_ctrl/* set play(gain) { 40}", nullptr, "can't set \"play(gain)\": value \" 40\" is no number"},
        {"*/au_ctrl/* set record(gain) +", nullptr, "can't set \"record(gain)\": value \"+\" is no number"},
        {"*/au_ctrl/* set play(gain) 42abc", nullptr, "can't set \"play(gain)\": value \"42abc\" is no number"},
        {"*/au_ctrl/* set play(gain) 0x20", nullptr, "can't set \"play(gain)\": value \"0x20\" is no number"},
        {"*/au_ctrl/* set play(gain) 30;exit", nullptr, "can't set \"play(gain)\": value \"30;exit\" is no number"},
        {"*/au_ctrl/* set play(gain) 40.123", "*/au_ctrl/* play(gain) 40", nullptr, 40},
        // "add" steps from the level the mixer holds, within 0..100.
        {"*/au_ctrl/* add play(gain) 5", "*/au_ctrl/* play(gain) 45", nullptr, 45},
        {"*/au_ctrl/* add play(gain) +010", "*/au_ctrl/* play(gain) 55", nullptr, 55},
        {"*/au_ctrl/* add play(gain) -100", "*/au_ctrl/* play(gain) 0", nullptr, 0},
        {"*/au_ctrl/* add play(gain) 99999999999999999999999", "*/au_ctrl/* play(gain) 100", nullptr, 100},
        {"*/au_ctrl/* add play(gain) -2.5", "*/au_ctrl/* play(gain) 98", nullptr, 98},
        {"*/au_ctrl/* add play(gain) 5abc", nullptr, "play(gain) step \"5abc\" refused: it is no number"},
        {"*/au_ctrl/* add play(gain)", nullptr, "play(gain) step \"\" refused: it is no number"},
        {"*/au_ctrl/* add monitor(gain) 5", nullptr, nullptr, -1,
         "add takes record(gain) or play(gain), not \"monitor(gain)\""},
        {"*/au_ctrl/* add play(port) 1", nullptr, nullptr, -1,
         "add takes record(gain) or play(gain), not \"play(port)\""},
    };
    expect_messages(cases);
    EXPECT_TRUE(mixer_->wait_source("microphone", 0ms)) << "a cut port name selected a port: " << mixer_->held();
}

namespace {

// The level and source writes in the mixer's request log.
std::vector<std::string> writes_of(const SimMixer &sim)
{
    std::vector<std::string> writes;
    for (const std::string &line : sim.log_lines())
        if (line.rfind("WRITE_", 0) == 0)
            writes.push_back(line);
    return writes;
}

// Selects the recording source and gives it a gain, which is remembered
// for it; a null gain leaves the level alone. A port's announcement is
// followed by the gain of the port.
void select_with_gain(const Controller &controller, const std::string &port, const char *gain)
{
    controller.command("set record(port) " + port);
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* record(port) " + port, 2s));
    const auto port_gain = controller.next_announcement(2s);
    ASSERT_TRUE(port_gain && port_gain->rfind("*/au_ctrl/* record(gain) ", 0) == 0);
    if (gain == nullptr)
        return;
    controller.command(std::string("set record(gain) ") + gain);
    ASSERT_TRUE(controller.wait_for(std::string("*/au_ctrl/* record(gain) ") + gain, 2s));
}

}  // namespace

// The gain remembered for an input goes to that input, once it records,
// and the other input keeps its level, across the publisher's ticks too.
TEST_P(Protocol, PortChangeGivesTheNewInputItsGainAndLeavesTheOtherAlone)
{
    select_with_gain(controller_, "line", "20");
    select_with_gain(controller_, "microphone", "33");
    ASSERT_TRUE(mixer_->wait_level("mic", 33, 0ms)) << mixer_->held("mic");
    ASSERT_TRUE(mixer_->wait_level("line", 20, 0ms)) << mixer_->held("line");

    struct Step {
        const char *gain;      // the remembered gain the new input gets
        const char *port;
        const char *selected;  // its source and level writes in the OSS mixer's log
        const char *level;
        const char *other;     // the other input's write, which must not come
    };
    const Step steps[] = {
        {"20", "line", "WRITE_RECSRC 0x40", "WRITE_LINE 0x1414", "WRITE_MIC"},
        {"33", "microphone", "WRITE_RECSRC 0x80", "WRITE_MIC 0x2121", "WRITE_LINE"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.port);
        if (GetParam() == MixerKind::oss)
            mixer_->oss().clear_log();
        controller_.command("set record(port) +");
        // The port as selected, then the gain it was given; two ticks of the
        // publisher find nothing new.
        EXPECT_EQ(controller_.next_announcement(2s), std::string("*/au_ctrl/* record(port) ") + step.port);
        EXPECT_EQ(controller_.next_announcement(2s), std::string("*/au_ctrl/* record(gain) ") + step.gain);
        EXPECT_EQ(controller_.announcements_for(2500ms), std::vector<std::string>{});
        EXPECT_TRUE(mixer_->wait_source(step.port, 0ms)) << mixer_->held();
        EXPECT_TRUE(mixer_->wait_level("mic", 33, 0ms)) << mixer_->held("mic");
        EXPECT_TRUE(mixer_->wait_level("line", 20, 0ms)) << mixer_->held("line");
        if (GetParam() != MixerKind::oss)
            continue;
        const std::vector<std::string> writes = writes_of(mixer_->oss());
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.front(), step.selected) << "the source is selected before its gain is set";
        EXPECT_TRUE(contains(writes, step.level));
        for (const std::string &write : writes)
            EXPECT_TRUE(write == step.selected || write == step.level) << write;
    }

    // A source the device refuses changes no level and is not announced.
    mixer_->refuse_source("EBUSY");
    if (GetParam() == MixerKind::oss)
        mixer_->oss().clear_log();
    controller_.command("set record(port) +");
    ASSERT_TRUE(daemon_->wait_stderr("can't set \"record(port)\": Device or resource busy", 2s))
        << daemon_->stderr_text();
    controller_.command("state");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) headphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 33");
    if (GetParam() == MixerKind::oss) {
        for (const std::string &write : writes_of(mixer_->oss()))
            EXPECT_EQ(write.rfind("WRITE_RECSRC", 0), 0u) << write;
    }
    EXPECT_TRUE(mixer_->wait_level("line", 20, 0ms)) << mixer_->held("line");
}

// Levels set "by another program" are ones that a card's range of 31 steps
// holds exactly.
// Another program chooses the source: the daemon announces it within about
// a second with the level that input has, which it remembers for it, and
// writes nothing: a remembered gain goes to an input only when a command
// selects it.
TEST_P(Protocol, SourceChosenByAnotherProgramIsAnnouncedWithItsOwnLevel)
{
    select_with_gain(controller_, "line", "20");
    select_with_gain(controller_, "microphone", nullptr);

    mixer_->set_level("line", 6);  // the other program leaves the line at 6
    mixer_->set_source("line");
    EXPECT_EQ(controller_.next_announcement(3s), "*/au_ctrl/* record(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 6");
    EXPECT_EQ(controller_.announcements_for(1500ms), std::vector<std::string>{});
    EXPECT_TRUE(mixer_->wait_level("line", 6, 0ms)) << mixer_->held("line");
    EXPECT_TRUE(mixer_->wait_level("mic", 0, 0ms)) << mixer_->held("mic");

    // Remembered: away to the microphone and back by command gives it 6,
    // whatever the line was set to while it did not record.
    select_with_gain(controller_, "microphone", nullptr);
    mixer_->set_level("line", 50);
    controller_.command("set record(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 6");
    EXPECT_TRUE(mixer_->wait_level("line", 6, 0ms)) << mixer_->held("line");
}

// Another program's change a moment after the daemon's own is announced,
// whenever it comes: the daemon's announcement is the baseline the watcher
// compares with, so a change back to an earlier value is no "no change".
TEST_P(Protocol, ChangeByAnotherProgramRightAfterACommandIsNeverLost)
{
    AnnouncedView view(startup_);
    for (const auto delay : {0ms, 30ms, 150ms, 400ms, 800ms}) {
        SCOPED_TRACE(delay.count());
        controller_.command("set record(port) line");
        const auto port = controller_.next_announcement(2s);
        ASSERT_EQ(port, "*/au_ctrl/* record(port) line");
        view.take({*port});
        std::this_thread::sleep_for(delay);
        mixer_->set_source("microphone");
        mixer_->set_level("pcm", 40 + static_cast<int>(delay.count() % 50));
        view.take(controller_.announcements_for(2500ms));
        EXPECT_EQ(view.disagreement(*mixer_), "");
        EXPECT_EQ(view["record(port)"], "microphone");
    }
}

// Another program's balance (left 20, right 60) is announced as the right
// channel and stays as that program left it: watching never writes.
TEST_P(Protocol, BalanceSetByAnotherProgramIsAnnouncedAndLeftAlone)
{
    const std::string balance = GetParam() == MixerKind::oss ? "0x3c14" : "10 250";
    mixer_->set_raw("pcm", balance);
    const std::string expected = GetParam() == MixerKind::oss ? "60" : "98";
    EXPECT_EQ(controller_.next_announcement(3s), "*/au_ctrl/* play(gain) " + expected);
    EXPECT_EQ(controller_.announcements_for(2500ms), std::vector<std::string>{});
    EXPECT_EQ(mixer_->held("pcm"), "pcm " + balance);
}

// A relative step moves each channel of the level the mixer holds at that
// moment, as a mixer program's relative change does: another program's
// balance stays (each channel stops at 0 or 100 on its own), and a level
// that program set a moment ago, before the daemon looked (the OSS mixer
// reports no change), is where the step starts. "set" writes both alike.
// Levels are ones a card's range of 31 steps holds exactly.
TEST_P(Protocol, StepMovesEachChannelFromWhatTheMixerHoldsNow)
{
    struct Step {
        const char *control;  // another program leaves it at left, right
        int left;
        int right;
        const char *command;
        int answer;  // announced: the right channel afterwards
        int left_after;
        int right_after;
    };
    const Step steps[] = {
        {"pcm", 40, 100, "add play(gain) 1", 100, 41, 100},
        {"pcm", 40, 100, "add play(gain) -50", 50, 0, 50},
        {"pcm", 95, 30, "add play(gain) +10", 40, 100, 40},
        {"mic", 10, 26, "add record(gain) 9", 35, 19, 35},
        // Last announced of the volume: a sentinel of 90 and more; the mixer holds 60 now.
        {"pcm", 60, 60, "add play(gain) 5", 65, 65, 65},
        {"pcm", 40, 100, "set play(gain) 70", 70, 70, 70},
    };
    int sentinel = 90;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.command);
        const bool volume = std::string(step.control) == "pcm";
        const std::string element = volume ? "play(gain) " : "record(gain) ";
        mixer_->set_levels(step.control, step.left, step.right);
        controller_.command(step.command);
        // Every announcement the step causes comes before the sentinel's,
        // a set of the other gain.
        const std::string other = (volume ? "record(gain) " : "play(gain) ") + std::to_string(++sentinel);
        controller_.command("set " + other);
        const std::string after = "*/au_ctrl/* " + other;
        std::vector<std::string> seen;
        while (auto a = controller_.next_announcement(3s)) {
            if (*a == after)
                break;
            seen.push_back(*a);
        }
        ASSERT_FALSE(seen.empty()) << "no answer";
        EXPECT_EQ(seen.back(), "*/au_ctrl/* " + element + std::to_string(step.answer));
        // The watcher may have seen the other program's level first: a card
        // reports it at once.
        for (std::size_t i = 0; i + 1 < seen.size(); i++)
            EXPECT_EQ(seen[i], "*/au_ctrl/* " + element + std::to_string(step.right));
        EXPECT_LE(seen.size(), 2u);
        EXPECT_TRUE(mixer_->wait_levels(step.control, step.left_after, step.right_after, 0ms))
            << mixer_->held(step.control);
    }
    EXPECT_EQ(errors(), "");
}

TEST_P(Protocol, UnknownPortNamesAreRefusedNamingTheValidOnes)
{
    const std::string long_name(4000, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {"set record(port) speaker", "unknown record port 'speaker' (microphone, line)"},
        {"set record(port) digital", "unknown record port 'digital' (microphone, line)"},
        {"set record(port) *", "unknown record port '*' (microphone, line)"},
        {"set record(port) Line", "unknown record port 'Line' (microphone, line)"},
        {"set record(port) headphone", "unknown record port 'headphone' (microphone, line)"},
        {"set play(port) microphone", "unknown play port 'microphone' (headphone, line)"},
        {"set play(port) speaker", "unknown play port 'speaker' (headphone, line)"},
        {"set record(port) " + long_name,
         "unknown record port '" + long_name.substr(0, 40) + "...' (microphone, line)"},
    };
    for (const auto &[command, report] : cases) {
        controller_.command(command);
        EXPECT_TRUE(daemon_->wait_stderr(std::string(REPORT) + report + "\n", 2s)) << daemon_->stderr_text();
    }
    // Nothing was announced or selected, and "+" goes on from the microphone.
    controller_.command("set record(port) +");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 0");
    EXPECT_TRUE(mixer_->wait_source("line")) << mixer_->held();
}

TEST(Refusals, GainOnAMixerWithoutLineChannelGivesTheRealReason)
{
    SimMixer sim({"devmask 0x90", "recmask 0x80"});
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    controller.command("set record(gain) 40");
    EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + "can't set \"record(gain)\": No such device\n", 2s))
        << daemon.stderr_text();
    EXPECT_EQ(daemon.stderr_text().find("Success"), std::string::npos) << daemon.stderr_text();
    EXPECT_EQ(controller.announcements_for(1500ms), std::vector<std::string>{}) << "a refused gain is not announced";
    // The only input there is.
    controller.command("set record(port) line");
    EXPECT_TRUE(daemon.wait_stderr(std::string(REPORT) + "unknown record port 'line' (microphone)\n", 2s))
        << daemon.stderr_text();
}

// With no source that can record, a gain is refused with one line and not
// announced; a read that starts failing is announced once as -1; neither is
// reported again by later runs.
TEST(Refusals, StateThatDoesNotChangeIsNotAnnouncedOrReportedAgain)
{
    SimMixer sim({"recmask 0x00", "recsrc 0x00"});
    Controller controller;
    Daemon daemon(sim);
    const std::vector<std::string> startup = controller.startup_announcements();
    ASSERT_EQ(startup.size(), 4u) << daemon.stderr_text();
    EXPECT_EQ(startup[1], "*/au_ctrl/* record(port) invalid");
    controller.command("set record(gain) 5");
    EXPECT_EQ(controller.announcements_for(3500ms), std::vector<std::string>{});
    EXPECT_EQ(count_of(daemon.stderr_text(), REPORT), 1) << daemon.stderr_text();
    EXPECT_EQ(sim.get("mic"), "0x0000");

    sim.set("fail", "READ_PCM EIO");
    EXPECT_EQ(controller.announcements_for(3500ms), std::vector<std::string>{"*/au_ctrl/* play(gain) -1"});
    const std::string said = daemon.stderr_text();
    EXPECT_EQ(controller.announcements_for(2500ms), std::vector<std::string>{});
    EXPECT_EQ(daemon.stderr_text(), said) << "a failure that stays is said once";
    EXPECT_EQ(sim.get("pcm"), "0x1e1e") << "an unreadable volume is never written";
}

// "*" as a gain forgets the gain remembered for the current port: the
// level stays (the answer is what the mixer holds), and selecting the port
// again later leaves its level alone.
TEST_P(Protocol, RememberedStarLeavesTheGainAlone)
{
    mixer_->set_level("mic", 13);
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(gain) 13", 3s));
    controller_.command("set record(gain) *");  // nothing remembered for the microphone
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 13");
    EXPECT_TRUE(mixer_->wait_level("mic", 13, 0ms)) << mixer_->held("mic");
    select_with_gain(controller_, "line", "33");
    mixer_->set_level("mic", 10);

    controller_.command("set record(port) microphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(port) microphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* record(gain) 10");
    EXPECT_TRUE(mixer_->wait_level("mic", 10, 0ms)) << mixer_->held("mic");
    EXPECT_TRUE(mixer_->wait_level("line", 33, 0ms)) << mixer_->held("line");
}

TEST_P(Protocol, PlusOnTheSingleOutputPortAlwaysSelectsLine)
{
    for (int i = 0; i < 2; ++i) {
        controller_.command("set play(port) +");
        EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) line");
        EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(gain) 30");
    }
}

TEST_P(Protocol, VolumeChangedByAnotherProgramIsAnnouncedAndRemembered)
{
    mixer_->set_level("pcm", 60);
    EXPECT_EQ(controller_.next_announcement(3s), "*/au_ctrl/* play(gain) 60");
    // Remembered for the headphone: leave it and come back.
    controller_.command("set play(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) line");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(gain) 30");
    controller_.command("set play(port) headphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(port) headphone");
    EXPECT_EQ(controller_.next_announcement(2s), "*/au_ctrl/* play(gain) 60");
    EXPECT_TRUE(mixer_->wait_level("pcm", 60)) << mixer_->held("pcm");
}

TEST_P(Protocol, QuietDaemonSendsNothing)
{
    EXPECT_EQ(controller_.announcements_for(2500ms), std::vector<std::string>{});
}

// The end is said on the group once the pid file is gone, so a controller
// that starts a new daemon on hearing it finds the way clear.
TEST_P(Protocol, ExitRemovesPidFileSaysTheEndAndEnds)
{
    controller_.command("exit now please");
    EXPECT_EQ(controller_.next_notice(5s), "*/au_ctrl/* ended " + std::to_string(daemon_->pid()) + " exit");
    EXPECT_FALSE(pid_file_exists()) << "the end was said before the pid file went";
    auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(pid_file_exists());
    EXPECT_EQ(errors(), "");
}

namespace {

// The daemon's own datagrams until the fourth announcement, the
// controller's echoes aside.
std::vector<std::string> start_up_datagrams(const Controller &controller)
{
    std::vector<std::string> heard;
    int announcements = 0;
    while (announcements < 4) {
        const auto datagram = controller.receive(10s);
        if (!datagram)
            break;
        if (is_notice(*datagram) || is_announcement(*datagram))
            heard.push_back(*datagram);
        announcements += is_announcement(*datagram);
    }
    return heard;
}

}  // namespace

// A restarted daemon says its start before the four, with its pid and the
// time: a controller tells its start-up from the answer to a "state", and
// one run from the next, even within a second.
TEST_P(Protocol, StartIsSaidBeforeTheFourWithThePidAndTheTime)
{
    const pid_t first = daemon_->pid();
    controller_.command("exit");
    ASSERT_TRUE(daemon_->wait_exit(5s));
    mixer_->start(daemon_);
    const std::vector<std::string> heard = start_up_datagrams(controller_);
    ASSERT_EQ(heard.size(), 6u) << ::testing::PrintToString(heard) << daemon_->stderr_text();
    EXPECT_EQ(heard[0], "*/au_ctrl/* ended " + std::to_string(first) + " exit");
    const std::regex started(R"(\*/au_ctrl/\* started (\d+) 20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d\d\dZ)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(heard[1], m, started)) << heard[1];
    EXPECT_EQ(m[1].str(), std::to_string(daemon_->pid()));
    EXPECT_NE(daemon_->pid(), first);
    EXPECT_EQ(std::vector<std::string>(heard.begin() + 2, heard.end()), startup_);
}

// A refusal is said once on the group: the element, the value as it came
// (a Tcl list's elements after "refused") and the reason the daemon's
// standard error gives. No element is announced for it.
TEST_P(Protocol, RefusalIsSaidOnceWithTheElementTheValueAndTheReason)
{
    const std::pair<const char *, const char *> cases[] = {
        {"set play(gain) abc", "refused play(gain) abc {can't set \"play(gain)\": value \"abc\" is no number}"},
        {"set record(port) speaker", "refused record(port) speaker {unknown record port 'speaker' (microphone, line)}"},
        {"set play(port) {head phone}", "refused play(port) {head phone} {unknown play port 'head phone' (headphone, line)}"},
        {"add record(gain) five", "refused record(gain) five {record(gain) step \"five\" refused: it is no number}"},
        {"set record(gain) \"1\\n2\"", "refused record(gain) {1\\x0a2} {record(gain) value refused: it holds a control character}"},
    };
    for (const auto &[command, refusal] : cases) {
        SCOPED_TRACE(command);
        controller_.command(command);
        EXPECT_EQ(controller_.next_notice(2s), std::string("*/au_ctrl/* ") + refusal);
        EXPECT_EQ(controller_.next_notice(500ms), std::nullopt) << "said once";
    }
    // The device's own refusal, with its reason.
    mixer_->refuse_level_writes("pcm", "EIO");
    controller_.command("set play(gain) 20");
    EXPECT_EQ(controller_.next_notice(2s),
              "*/au_ctrl/* refused play(gain) 20 {can't set \"play(gain)\": Input/output error}");
    controller_.command("state");
    EXPECT_EQ(controller_.announcements_for(1500ms), startup_) << "nothing else was announced";
}

// The daemon removes only the pid file it holds: one removed by hand, and
// whatever was put in its place, are not its own.
TEST_P(Protocol, ExitLeavesAPidFileItDoesNotHoldAlone)
{
    ASSERT_EQ(unlink(PID_FILE), 0);
    { std::ofstream(PID_FILE) << "999\n"; }
    controller_.command("exit");
    auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(errors(), "");
    std::ifstream in(PID_FILE);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "999\n");
}

TEST_P(Protocol, ExitThatCannotRemoveThePidFileReportsItAndEndsAllTheSame)
{
    // A file that is a mount point cannot be removed, not even by root.
    ASSERT_EQ(mount(PID_FILE, PID_FILE, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    controller_.command("exit");
    auto status = daemon_->wait_exit(5s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_EQ(errors(),
              "nuv_audioctl: exit: can't remove /var/tmp/nuv_audioctl.pid: file busy\n");
    umount(PID_FILE);
}

// A controller that starts after the daemon asks where things stand.
TEST_P(Protocol, StateAnnouncesTheCurrentStateAsAtStartupAndChangesNothing)
{
    controller_.command("set play(gain) 45");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* play(gain) 45", 2s));
    controller_.command("set record(port) line");
    ASSERT_TRUE(controller_.wait_for("*/au_ctrl/* record(port) line", 2s));
    controller_.announcements_for(1500ms);  // the line's gain
    if (GetParam() == MixerKind::oss)
        mixer_->oss().clear_log();

    for (const char *command : {"state", "state with extra words"}) {
        SCOPED_TRACE(command);
        controller_.command(command);
        EXPECT_EQ(controller_.announcements_for(1500ms), (std::vector<std::string>{
                                                             "*/au_ctrl/* play(port) headphone",
                                                             "*/au_ctrl/* record(port) line",
                                                             "*/au_ctrl/* record(gain) 0",
                                                             "*/au_ctrl/* play(gain) 45",
                                                         }));
    }
    if (GetParam() == MixerKind::oss) {
        for (const std::string &request : mixer_->oss().log_lines())
            EXPECT_EQ(request.rfind("WRITE_", 0), std::string::npos) << request;
    }
    EXPECT_EQ(errors(), "");
}
