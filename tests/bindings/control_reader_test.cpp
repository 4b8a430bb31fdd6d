// The control channel's reader and the commands it executes: which
// messages it takes and what each does, that every failure is reported,
// never returned, and said once on the group as a refusal, and that what
// it heard of its own kind (announcements, notices) is passed by without a
// word. The channel is a pipe here, one line per message.
#include <ostream>

#include "bindings_fixture.h"

namespace {

using Writes = std::vector<std::string>;

// One message and what it leads to.
struct Message {
    const char *name;
    const char *line;
    Writes announced;   // what the mixer then holds, announced, and the refusals
    Writes failures;    // what was reported as failed
    Writes ignored{};   // what was reported as ignored
};

void PrintTo(const Message &row, std::ostream *out)
{
    *out << row.name;
}

class ControlReaderTest : public BindingsTest, public testing::WithParamInterface<Message> {};

TEST_P(ControlReaderTest, TakesOnlyItsMessagesAndExecutesEachOnce)
{
    const Message &row = GetParam();
    attach();
    take_reports();
    ASSERT_EQ(eval(R"tcl(
        lassign [chan pipe] in out
        fconfigure $out -buffering none
        fconfigure $in -blocking 0
    )tcl"), TCL_OK) << result();
    Tcl_SetVar(interp(), "line", row.line, TCL_GLOBAL_ONLY);
    ASSERT_EQ(eval("puts $out $line; control_read_udp $in"), TCL_OK) << result();
    EXPECT_EQ(result(), "");
    EXPECT_EQ(announcements(), row.announced);
    const char *flag = Tcl_GetVar(interp(), "keb_active_flag", TCL_GLOBAL_ONLY);
    EXPECT_EQ(flag != nullptr, std::string(row.name).rfind("active", 0) == 0) << "only active raises the flag";
    EXPECT_EQ(failures(), row.failures);
    EXPECT_EQ(ignored(), row.ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ControlReaderTest,
    testing::Values(
        Message{"plain_gain", "*/au_ctrl/* set play(gain) 40", {"play(gain) 40"}, {}},
        Message{"plain_record_gain", "*/au_ctrl/* set record(gain) 7", {"record(gain) 7"}, {}},
        // The address word only has to hold "/au_ctrl/".
        Message{"other_address_word", "x/au_ctrl/y set play(gain) 41", {"play(gain) 41"}, {}},
        Message{"not_for_the_daemon", "*/other/* set play(gain) 40", {}, {}},
        Message{"address_word_alone", "*/au_ctrl/*", {}, {}, {"no command after the address word"}},
        Message{"empty", "", {}, {}},
        // A plain word that is no number is refused as a write would be,
        // and the refusal said on the group with the element and the value.
        Message{"plain_word_no_number", "*/au_ctrl/* set play(gain) abc",
                {"refused play(gain) abc {can't set \"play(gain)\": value \"abc\" is no number}"},
                {"can't set \"play(gain)\": value \"abc\" is no number"}},
        // An address word in another case is plainly meant for the daemon:
        // reported, not executed; another address is nobody's business here.
        Message{"wrong_case", "*/AU_CTRL/* set play(gain) 40", {}, {},
                {"address word \"*/AU_CTRL/*\" in the wrong case: it must hold \"/au_ctrl/\""}},
        Message{"wrong_case_inside", "x/Au_Ctrl/y set play(gain) 40", {}, {},
                {"address word \"x/Au_Ctrl/y\" in the wrong case: it must hold \"/au_ctrl/\""}},
        Message{"near_miss_is_another_address", "*/au_ctrl set play(gain) 40", {}, {}},
        // What the daemon sends, heard back from itself or another daemon:
        // no command, no report, no refusal.
        Message{"own_announcement", "*/au_ctrl/* play(gain) 40", {}, {}},
        Message{"monitor_announcement", "*/au_ctrl/* monitor(gain) 0", {}, {}},
        Message{"own_refusal", "*/au_ctrl/* refused play(gain) abc {can't set {unmatched", {}, {}},
        Message{"own_start", "*/au_ctrl/* started 4242 2026-01-05T10:11:12.345Z", {}, {}},
        Message{"own_end", "*/au_ctrl/* ended 4242 signal SIGTERM", {}, {}},
        // A refused "set" names its element and the value as it came, its
        // controls shown, a long one shortened.
        Message{"refused_port", "*/au_ctrl/* set play(port) {no such}",
                {"refused play(port) {no such} {unknown play port 'no such' (headphone, line)}"},
                {"unknown play port 'no such' (headphone, line)"}},
        Message{"refused_value_with_a_control", "*/au_ctrl/* set play(port) \"line\\x01\"",
                {"refused play(port) {line\\x01} {play(port) value refused: it holds a control character}"},
                {"play(port) value refused: it holds a control character"}},
        Message{"refused_long_value", "*/au_ctrl/* add play(gain) abcd5678901234567890123456789012345678901234567890",
                {"refused play(gain) abcd567890123456789012345678901234567890... {play(gain) step "
                 "\"abcd567890123456789012345678901234567890...\" refused: it is no number}"},
                {"play(gain) step \"abcd567890123456789012345678901234567890...\" refused: it is no number"}},
        // A long element is shortened as a value is: a refusal is no
        // bigger than the message that caused it, whatever the element.
        Message{"refused_long_element", "*/au_ctrl/* set abcd5678901234567890123456789012345678901234567890 1 2",
                {"refused abcd567890123456789012345678901234567890... 1 {set takes a tag and a value, nothing more: "
                 "\"set abcd56789012345678901234567890123456...\"}"},
                {"set takes a tag and a value, nothing more: \"set abcd56789012345678901234567890123456...\""}},
        Message{"more_words", "*/au_ctrl/* set play(gain) 40 extra",
                {"refused play(gain) 40 {set takes a tag and a value, nothing more: \"set play(gain) 40 extra\"}"},
                {"set takes a tag and a value, nothing more: \"set play(gain) 40 extra\""}},
        // A text that is no list is refused as "-", the text as its value.
        Message{"no_list", "*/au_ctrl/* set play(gain) {40",
                {"refused - set\\ play(gain)\\ \\{40 {unmatched open brace in list}"},
                {"unmatched open brace in list"}},
        // Words are read as a list reads them.
        Message{"two_spaces", "*/au_ctrl/* set  play(gain) 40", {"play(gain) 40"}, {}},
        Message{"tab", "*/au_ctrl/* set\tplay(gain)\t40", {"play(gain) 40"}, {}},
        Message{"braced_value", "*/au_ctrl/* set play(gain) {40}", {"play(gain) 40"}, {}},
        Message{"quoted_value", "*/au_ctrl/* set play(gain) \"4\\x30\"", {"play(gain) 40"}, {}},
        Message{"signed", "*/au_ctrl/* set play(gain) -5", {"play(gain) 0"}, {}},
        Message{"monitor", "*/au_ctrl/* set monitor(gain) 5", {}, {}},
        // "*" forgets the port's gain and answers with the level it has.
        Message{"forget", "*/au_ctrl/* set play(gain) *", {"play(gain) 30"}, {}},
        // A port is announced, then the gain the new port has.
        Message{"port", "*/au_ctrl/* set record(port) line", {"record(port) line", "record(gain) 0"}, {}},
        Message{"step", "*/au_ctrl/* add play(gain) -5", {"play(gain) 25"}, {}},
        Message{"unknown_command", "*/au_ctrl/* frobnicate", {}, {}, {"unknown command \"frobnicate\""}},
        Message{"unknown_tag", "*/au_ctrl/* set volume 5", {}, {}, {"unknown tag \"volume\""}},
        // "active" raises the watchdog's flag, with more words too.
        Message{"active", "*/au_ctrl/* active", {}, {}},
        Message{"active_and_more", "*/au_ctrl/* active now", {}, {}}),
    RowName());

TEST_F(BindingsTest, ControlReaderNeedsAChannel)
{
    attach();
    EXPECT_EQ(eval("control_read_udp"), TCL_ERROR);
    EXPECT_EQ(result(), "usage: control_read_udp CHANNEL");
    EXPECT_EQ(eval("control_read_udp nosuch"), TCL_ERROR);
    EXPECT_EQ(result(), "can not find channel named \"nosuch\"");
}

}  // namespace
