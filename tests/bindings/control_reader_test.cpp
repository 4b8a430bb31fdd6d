// The control channel's reader: which messages it takes, which it applies
// at once (a plain gain), which it hands to control_eval, and that every
// failure is reported, never returned. The channel is a pipe here, one line
// per message, with control_eval and control_report_failure recording.
#include <ostream>

#include "bindings_fixture.h"

namespace {

using Writes = std::vector<std::string>;

// One message and what it leads to.
struct Message {
    const char *name;
    const char *line;
    Writes announced;   // what the mixer then holds, announced
    Writes evaluated;   // the command texts control_eval got
    Writes failures;    // what was reported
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
    stand_in_control_procedures();
    ASSERT_EQ(eval(R"tcl(
        lassign [chan pipe] in out
        fconfigure $out -buffering none
        fconfigure $in -blocking 0
    )tcl"), TCL_OK) << result();
    Tcl_SetVar(interp(), "line", row.line, TCL_GLOBAL_ONLY);
    ASSERT_EQ(eval("puts $out $line; control_read_udp $in"), TCL_OK) << result();
    EXPECT_EQ(result(), "");
    EXPECT_EQ(announcements(), row.announced);
    EXPECT_EQ(evaluated(), row.evaluated);
    const char *flag = Tcl_GetVar(interp(), "keb_active_flag", TCL_GLOBAL_ONLY);
    EXPECT_EQ(flag != nullptr, std::string(row.name) == "active") << "only a bare active raises the flag here";
    EXPECT_EQ(failures(), row.failures);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ControlReaderTest,
    testing::Values(
        Message{"plain_gain", "*/au_ctrl/* set play(gain) 40", {"play(gain) 40"}, {}, {}},
        Message{"plain_record_gain", "*/au_ctrl/* set record(gain) 7", {"record(gain) 7"}, {}, {}},
        // The address word only has to hold "/au_ctrl/".
        Message{"other_address_word", "x/au_ctrl/y set play(gain) 41", {"play(gain) 41"}, {}, {}},
        Message{"not_for_the_daemon", "*/other/* set play(gain) 40", {}, {}, {}},
        Message{"address_word_alone", "*/au_ctrl/*", {}, {}, {}},
        Message{"empty", "", {}, {}, {}},
        // A plain word that is no number is refused as a write would be.
        Message{"plain_word_no_number", "*/au_ctrl/* set play(gain) abc", {}, {},
                {"can't set \"play(gain)\": value \"abc\" is no number"}},
        // Anything else is the script's, whole.
        Message{"more_words", "*/au_ctrl/* set play(gain) 40 extra", {}, {"set play(gain) 40 extra"}, {}},
        Message{"two_spaces", "*/au_ctrl/* set  play(gain) 40", {}, {"set  play(gain) 40"}, {}},
        Message{"braced_value", "*/au_ctrl/* set play(gain) {40}", {}, {"set play(gain) {40}"}, {}},
        Message{"forget", "*/au_ctrl/* set play(gain) *", {}, {"set play(gain) *"}, {}},
        Message{"signed", "*/au_ctrl/* set play(gain) -5", {}, {"set play(gain) -5"}, {}},
        Message{"monitor", "*/au_ctrl/* set monitor(gain) 5", {}, {"set monitor(gain) 5"}, {}},
        Message{"port", "*/au_ctrl/* set record(port) line", {}, {"set record(port) line"}, {}},
        // A bare "active" raises the watchdog's flag at once; with more
        // words it is the script's.
        Message{"active", "*/au_ctrl/* active", {}, {}, {}},
        Message{"active_and_more", "*/au_ctrl/* active now", {}, {"active now"}, {}},
        Message{"script_error", "*/au_ctrl/* fail", {}, {}, {"refused by the script"}}),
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
