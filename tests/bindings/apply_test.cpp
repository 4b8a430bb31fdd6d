// Applying a value, by the command audio_set or by a script's write of an
// element, and a relative step by audio_step: what it asks of the mixer,
// what the element shows afterwards, what is announced (what the mixer
// holds, once; nothing when it refused), what is remembered, and how the
// traces meet those of scripts.

#include <ostream>

#include "bindings_fixture.h"
#include "mixer.h"

namespace {

using Writes = std::vector<std::string>;

// One write of a gain element.
struct GainWrite {
    const char *name;
    const char *array;
    const char *text;
    Writes requests;  // what the mixer receives
    const char *element_after;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const GainWrite &row, std::ostream *out)
{
    *out << row.name;
}

class GainWriteTest : public BindingsTest, public testing::WithParamInterface<GainWrite> {};

// Each row is applied twice, by a write of the element and by audio_set
// (which returns what the mixer holds): the same requests, the same result.
TEST_P(GainWriteTest, AppliesTheLeadingNumberClampedAndReadsBack)
{
    const GainWrite &row = GetParam();
    attach();
    const std::string tag = std::string(row.array) + "(gain)";
    for (const bool by_command : {false, true}) {
        SCOPED_TRACE(by_command ? "audio_set" : "write");
        sim().clear_log();
        Tcl_Obj *value = Tcl_NewStringObj(row.text, -1);
        if (by_command) {
            Tcl_Obj *words[] = {Tcl_NewStringObj("audio_set", -1), Tcl_NewStringObj(tag.c_str(), -1), value};
            ASSERT_EQ(Tcl_EvalObjv(interp(), 3, words, TCL_EVAL_GLOBAL), TCL_OK) << result();
            EXPECT_EQ(result(), row.element_after);
        } else {
            EXPECT_NE(Tcl_SetVar2Ex(interp(), row.array, "gain", value, TCL_GLOBAL_ONLY), nullptr)
                << result();
        }
        EXPECT_EQ(write_requests(), row.requests);
        EXPECT_EQ(element(row.array, "gain"), row.element_after);
        // What the mixer holds is announced, once; the monitor is never announced.
        const Writes announced = std::string(row.array) == "monitor" ? Writes{}
                                                                     : Writes{tag + " " + row.element_after};
        EXPECT_EQ(announcements(), announced);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gains, GainWriteTest,
    testing::Values(
        GainWrite{"record_42", "record", "42", {"WRITE_MIC 0x2a2a"}, "42"},
        GainWrite{"record_150", "record", "150", {"WRITE_MIC 0x6464"}, "100"},
        GainWrite{"record_minus_5", "record", "-5", {"WRITE_MIC 0x0"}, "0"},
        GainWrite{"record_50_point_7", "record", "50.7", {"WRITE_MIC 0x3232"}, "50"},
        GainWrite{"record_plus_7", "record", "+7", {"WRITE_MIC 0x707"}, "7"},
        GainWrite{"record_longer_than_int", "record", "123456789012345678901234567890",
                  {"WRITE_MIC 0x6464"}, "100"},
        GainWrite{"record_negative_longer_than_int", "record",
                  "-123456789012345678901234567890", {"WRITE_MIC 0x0"}, "0"},
        // Past 32 bits but within 64: no wrap to a small or negative int.
        GainWrite{"record_wraps_to_50_as_int", "record", "4294967346", {"WRITE_MIC 0x6464"},
                  "100"},
        GainWrite{"play_42", "play", "42", {"WRITE_PCM 0x2a2a"}, "42"},
        GainWrite{"play_150", "play", "150", {"WRITE_PCM 0x6464"}, "100"},
        GainWrite{"play_minus_5", "play", "-5", {"WRITE_PCM 0x0"}, "0"},
        GainWrite{"play_longer_than_int", "play", "99999999999999999999999", {"WRITE_PCM 0x6464"},
                  "100"},
        GainWrite{"play_negative_longer_than_int", "play", "-99999999999999999999999",
                  {"WRITE_PCM 0x0"}, "0"},
        // Below -2^32 but within 64 bits: it would wrap to 100 as an int,
        // full volume where the sender asked for silence.
        GainWrite{"play_negative_wraps_to_100_as_int", "play", "-4294967196", {"WRITE_PCM 0x0"}, "0"},
        // The monitor has no mixer channel and always reads 0.
        GainWrite{"monitor_70", "monitor", "70", {}, "0"},
        GainWrite{"monitor_150", "monitor", "150", {}, "0"}),
    RowName());

// A write that the mixer refuses: the write fails with the mixer's reason,
// nothing is announced and the element shows what was last announced.
struct RefusedWrite {
    const char *name;
    std::vector<std::string> state;  // the mixer from the start
    const char *fault;               // injected after start-up, or nullptr
    const char *script;
    const char *message;
    const char *array;
    const char *element;
    const char *value_after;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const RefusedWrite &row, std::ostream *out)
{
    *out << row.name;
}

class RefusedWriteTest : public BindingsTest, public testing::WithParamInterface<RefusedWrite> {};

TEST_P(RefusedWriteTest, FailsTheWriteWithTheErrnoText)
{
    const RefusedWrite &row = GetParam();
    attach(row.state);
    if (row.fault)
        sim().set("fail", row.fault);
    // "set TAG VALUE", then the same as "audio_set TAG VALUE": worded alike.
    for (const std::string &script : {std::string(row.script), "audio_" + std::string(row.script)}) {
        SCOPED_TRACE(script);
        testing::internal::CaptureStderr();
        sim().clear_log();
        EXPECT_EQ(eval(script), TCL_ERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the caller reports, in one line";
        EXPECT_EQ(result(), row.message);
        if (row.fault == nullptr && row.state.empty()) {
            EXPECT_EQ(write_requests(), Writes{}) << "nothing was written to the mixer";
        }
        EXPECT_EQ(element(row.array, row.element), row.value_after);
        EXPECT_EQ(announcements(), Writes{});
    }
}

// audio_set's own errors: a tag that names no element, a wrong count.
TEST_F(BindingsTest, AudioSetNamesItsElementsWhenCalledWrong)
{
    attach();
    sim().clear_log();
    for (const char *script : {"audio_set record(volume) 40", "audio_set play(gain)",
                               "audio_set play(gain) 40 50", "audio_set"}) {
        SCOPED_TRACE(script);
        EXPECT_EQ(eval(script), TCL_ERROR);
        EXPECT_EQ(result(),
                  "usage: audio_set record(port)|play(port)|record(gain)|play(gain)|monitor(gain) VALUE");
    }
    EXPECT_EQ(write_requests(), Writes{});
    EXPECT_EQ(announcements(), Writes{});
}

// Every announcement of a gain remembers it, in the table of remembered gains, for the
// port the side has announced; never a level that could not be read (-1,
// which would mute the port when it is selected again).
TEST_F(BindingsTest, AnnouncedGainsAreRememberedForTheirPortUnlessUnreadable)
{
    attach({"line 0x0a0a"});
    struct Step {
        const char *script;
        const char *fault;       // "fail" of the simulated mixer first, or nullptr
        const char *remembered;  // the remembered gains afterwards, by key
    };
    const Step steps[] = {
        {"audio_set record(gain) 7", nullptr, "microphone_in 7"},
        {"audio_set record(port) line", nullptr, "microphone_in 7"},
        {"audio_set record(gain) 12", nullptr, "line_in 12 microphone_in 7"},
        {"audio_state record(gain)", "READ_LINE EIO", "line_in 12 microphone_in 7"},
        {"audio_set play(port) line; audio_set play(gain) 44", nullptr,
         "line_in 12 line_out 44 microphone_in 7"},
    };
    testing::internal::CaptureStderr();  // the failing read's report
    for (const Step &step : steps) {
        SCOPED_TRACE(step.script);
        if (step.fault != nullptr)
            sim().set("fail", step.fault);
        ASSERT_EQ(eval(step.script), TCL_OK) << result();
        ASSERT_EQ(eval("set r {}; foreach k {headphone_out line_in line_out microphone_in} {"
                       "  if {[set v [audio_gain $k]] ne {}} { lappend r $k $v } }; set r"),
                  TCL_OK)
            << result();
        EXPECT_EQ(result(), step.remembered);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(announcements(), (Writes{"record(gain) 7", "record(port) line", "record(gain) 12",
                                       "record(gain) -1", "play(port) line", "play(gain) 44"}));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedWriteTest,
    testing::Values(
        // A level the device refuses: the element keeps the start-up level.
        RefusedWrite{"play_gain_refused", {}, "WRITE_PCM EIO", "set play(gain) 40",
                     "can't set \"play(gain)\": Input/output error", "play", "gain", "30"},
        RefusedWrite{"record_gain_refused", {}, "WRITE_MIC EIO", "set record(gain) 40",
                     "can't set \"record(gain)\": Input/output error", "record", "gain", "0"},
        RefusedWrite{"record_gain_devmask", {}, "READ_DEVMASK EIO", "set record(gain) 20",
                     "can't set \"record(gain)\": Input/output error", "record", "gain", "0"},
        RefusedWrite{"play_gain_devmask", {}, "READ_DEVMASK EIO", "set play(gain) 20",
                     "can't set \"play(gain)\": Input/output error", "play", "gain", "30"},
        RefusedWrite{"record_gain_no_device", {"open_errno ENOENT"}, nullptr, "set record(gain) 20",
                     "can't set \"record(gain)\": No such device", "record", "gain",
                     "-1"},
        // A port the device refuses: the element names the selected one again.
        RefusedWrite{"record_port_refused", {}, "WRITE_RECSRC EBUSY", "set record(port) line",
                     "can't set \"record(port)\": Device or resource busy", "record", "port",
                     "microphone"},
        RefusedWrite{"play_port_no_device", {"open_errno ENOENT"}, nullptr, "set play(port) line",
                     "can't set \"play(port)\": No such device", "play", "port", "invalid"},
        // Names are compared exactly: these name no port and select nothing.
        RefusedWrite{"record_capitals", {}, nullptr, "set record(port) Microphone",
                     "can't set \"record(port)\": no such port", "record", "port", "microphone"},
        RefusedWrite{"record_blank", {}, nullptr, "set record(port) {line }",
                     "can't set \"record(port)\": no such port", "record", "port", "microphone"},
        RefusedWrite{"record_output_name", {}, nullptr, "set record(port) headphone",
                     "can't set \"record(port)\": no such port", "record", "port", "microphone"},
        RefusedWrite{"play_input_name", {}, nullptr, "set play(port) microphone",
                     "can't set \"play(port)\": no such port", "play", "port", "headphone"},
        RefusedWrite{"play_empty", {}, nullptr, "set play(port) {}",
                     "can't set \"play(port)\": no such port", "play", "port", "headphone"},
        // A gain is a number (a sign, digits, a fraction) and nothing else:
        // read as 0, some of these would mute the element, and the leading
        // number of the others is not what was meant.
        RefusedWrite{"record_gain_abc", {}, nullptr, "set record(gain) abc",
                     "can't set \"record(gain)\": value \"abc\" is no number", "record", "gain", "0"},
        RefusedWrite{"record_gain_empty", {}, nullptr, "set record(gain) {}",
                     "can't set \"record(gain)\": value \"\" is no number", "record", "gain", "0"},
        RefusedWrite{"record_gain_sign_only", {}, nullptr, "set record(gain) -x",
                     "can't set \"record(gain)\": value \"-x\" is no number", "record", "gain", "0"},
        RefusedWrite{"record_gain_blank_first", {}, nullptr, "set record(gain) \" \t+7 dB\"",
                     "can't set \"record(gain)\": value \" \t+7 dB\" is no number", "record", "gain",
                     "0"},
        RefusedWrite{"record_gain_42abc", {}, nullptr, "set record(gain) 42abc",
                     "can't set \"record(gain)\": value \"42abc\" is no number", "record", "gain", "0"},
        RefusedWrite{"record_gain_with_unit", {}, nullptr, "set record(gain) {+7 dB}",
                     "can't set \"record(gain)\": value \"+7 dB\" is no number", "record", "gain", "0"},
        RefusedWrite{"play_gain_hexadecimal", {}, nullptr, "set play(gain) 0x20",
                     "can't set \"play(gain)\": value \"0x20\" is no number", "play", "gain", "30"},
        RefusedWrite{"play_gain_command_after_it", {}, nullptr, "set play(gain) {30;exit}",
                     "can't set \"play(gain)\": value \"30;exit\" is no number", "play", "gain", "30"},
        RefusedWrite{"play_gain_bare_point", {}, nullptr, "set play(gain) 40.",
                     "can't set \"play(gain)\": value \"40.\" is no number", "play", "gain", "30"},
        RefusedWrite{"play_gain_abc", {}, nullptr, "set play(gain) abc",
                     "can't set \"play(gain)\": value \"abc\" is no number", "play", "gain", "30"},
        RefusedWrite{"play_gain_empty", {}, nullptr, "set play(gain) {}",
                     "can't set \"play(gain)\": value \"\" is no number", "play", "gain", "30"},
        RefusedWrite{"play_gain_long_text", {}, nullptr,
                     "set play(gain) [string repeat x 50]",
                     "can't set \"play(gain)\": value \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\" is no number",
                     "play", "gain", "30"}),
    RowName());

// One relative step by audio_step, on levels another program left in the
// mixer after the last announcement (the OSS mixer reports no change): what
// the mixer receives, what the command returns, what is announced.
struct StepRow {
    const char *name;
    std::vector<std::string> moved;  // "KEY VALUE" another program sets first
    const char *fault;               // "fail" of the simulated mixer then, or nullptr
    const char *script;
    int code;
    const char *result;
    Writes requests;
    Writes announced;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const StepRow &row, std::ostream *out)
{
    *out << row.name;
}

class StepTest : public BindingsTest, public testing::WithParamInterface<StepRow> {};

TEST_P(StepTest, MovesEachChannelFromWhatTheMixerHoldsAndAnnouncesIt)
{
    const StepRow &row = GetParam();
    attach();
    ASSERT_EQ(announcements(), Writes{});
    for (const std::string &line : row.moved)
        sim().set(line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1));
    if (row.fault != nullptr)
        sim().set("fail", row.fault);
    sim().clear_log();
    testing::internal::CaptureStderr();  // a failing read's report
    EXPECT_EQ(eval(row.script), row.code);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result(), row.result);
    EXPECT_EQ(write_requests(), row.requests);
    EXPECT_EQ(announcements(), row.announced);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepTest,
    testing::Values(
        // The last announcement is the start-up volume, 30: the step starts
        // from the 60 another program set since.
        StepRow{"from_what_the_mixer_holds", {"pcm 0x3c3c"}, nullptr, "audio_step play(gain) 5", TCL_OK, "65",
                {"WRITE_PCM 0x4141"}, {"play(gain) 65"}},
        // Left 40, right 100: the quiet channel moves by the step.
        StepRow{"keeps_the_balance", {"pcm 0x6428"}, nullptr, "audio_step play(gain) 1", TCL_OK, "100",
                {"WRITE_PCM 0x6429"}, {"play(gain) 100"}},
        StepRow{"each_channel_stops_at_0", {"pcm 0x6428"}, nullptr, "audio_step play(gain) -50", TCL_OK, "50",
                {"WRITE_PCM 0x3200"}, {"play(gain) 50"}},
        StepRow{"recording_gain", {"mic 0x1a0a"}, nullptr, "audio_step record(gain) +9", TCL_OK, "35",
                {"WRITE_MIC 0x2313"}, {"record(gain) 35"}},
        StepRow{"leading_zeros_are_decimal", {"pcm 0x1414"}, nullptr, "audio_step play(gain) -010", TCL_OK, "10",
                {"WRITE_PCM 0xa0a"}, {"play(gain) 10"}},
        StepRow{"beyond_the_long_range", {}, nullptr, "audio_step play(gain) 99999999999999999999999", TCL_OK, "100",
                {"WRITE_PCM 0x6464"}, {"play(gain) 100"}},
        // A step is read as a level is: a fraction is dropped; any other
        // text is refused whole, with no guess and no change.
        StepRow{"fraction_dropped", {}, nullptr, "audio_step play(gain) 1.5", TCL_OK, "31",
                {"WRITE_PCM 0x1f1f"}, {"play(gain) 31"}},
        StepRow{"hexadecimal", {}, nullptr, "audio_step play(gain) 0x20", TCL_ERROR,
                "play(gain) step \"0x20\" refused: it is no number", {}, {}},
        StepRow{"command_after_it", {}, nullptr, "audio_step play(gain) {5;exit}", TCL_ERROR,
                "play(gain) step \"5;exit\" refused: it is no number", {}, {}},
        StepRow{"empty", {}, nullptr, "audio_step record(gain) {}", TCL_ERROR,
                "record(gain) step \"\" refused: it is no number", {}, {}},
        StepRow{"sign_alone", {}, nullptr, "audio_step play(gain) -", TCL_ERROR,
                "play(gain) step \"-\" refused: it is no number", {}, {}},
        StepRow{"trailing_text", {}, nullptr, "audio_step play(gain) 5x", TCL_ERROR,
                "play(gain) step \"5x\" refused: it is no number", {}, {}},
        StepRow{"blank_first", {}, nullptr, "audio_step play(gain) { 5}", TCL_ERROR,
                "play(gain) step \" 5\" refused: it is no number", {}, {}},
        StepRow{"long_text", {}, nullptr, "audio_step play(gain) [string repeat 1 50]x", TCL_ERROR,
                "play(gain) step \"1111111111111111111111111111111111111111...\" refused: it is no number", {},
                {}},
        // The mixer's refusal, of the read or of the write: nothing is announced.
        StepRow{"read_refused", {}, "READ_PCM EIO", "audio_step play(gain) 5", TCL_ERROR,
                "can't add to \"play(gain)\": Input/output error", {}, {}},
        StepRow{"write_refused", {}, "WRITE_PCM EIO", "audio_step play(gain) 5", TCL_ERROR,
                "can't add to \"play(gain)\": Input/output error", {"WRITE_PCM fail EIO"}, {}},
        // Only the two gains take a step.
        StepRow{"port", {}, nullptr, "audio_step record(port) 1", TCL_ERROR,
                "usage: audio_step record(gain)|play(gain) STEP", {}, {}},
        StepRow{"monitor", {}, nullptr, "audio_step monitor(gain) 1", TCL_ERROR,
                "usage: audio_step record(gain)|play(gain) STEP", {}, {}},
        StepRow{"no_step", {}, nullptr, "audio_step play(gain)", TCL_ERROR,
                "usage: audio_step record(gain)|play(gain) STEP", {}, {}}),
    RowName());

TEST_F(BindingsTest, RefusedSourceLeavesThePortCode)
{
    attach();
    sim().set("fail", "WRITE_RECSRC EBUSY");
    testing::internal::CaptureStderr();
    EXPECT_EQ(eval("set record(port) line"), TCL_ERROR);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
}

// One write of a port element and the mixer calls it makes.
struct PortWrite {
    const char *name;
    const char *array;
    const char *text;
    Writes requests;        // source selections the mixer receives
    int output_port_after;
    int input_port_after;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const PortWrite &row, std::ostream *out)
{
    *out << row.name;
}

class PortWriteTest : public BindingsTest, public testing::WithParamInterface<PortWrite> {};

TEST_P(PortWriteTest, SelectsTheNamedPortAndAnnouncesIt)
{
    const PortWrite &row = GetParam();
    attach();
    sim().clear_log();
    EXPECT_EQ(Tcl_SetVar2(interp(), row.array, "port", row.text, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG),
              std::string(row.text))
        << result();
    EXPECT_EQ(write_requests(), row.requests);
    EXPECT_EQ(mixer_get_oport(), row.output_port_after);
    EXPECT_EQ(mixer_get_port(), row.input_port_after);
    EXPECT_EQ(element(row.array, "port"), row.text);
    EXPECT_EQ(announcements(), Writes{std::string(row.array) + "(port) " + row.text});
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortWriteTest,
    testing::Values(
        PortWrite{"record_line", "record", "line", {"WRITE_RECSRC 0x40"}, PORT_HEADPHONE, PORT_LINE_IN},
        // The port selected already: no request.
        PortWrite{"record_microphone", "record", "microphone", {}, PORT_HEADPHONE, PORT_MICROPHONE},
        PortWrite{"play_line", "play", "line", {}, PORT_LINE_OUT, PORT_MICROPHONE},
        PortWrite{"play_headphone", "play", "headphone", {}, PORT_HEADPHONE, PORT_MICROPHONE}),
    RowName());

TEST_F(BindingsTest, ScriptTraceSeesTheValueAsWritten)
{
    attach();
    ASSERT_EQ(eval(R"(
        proc saw_gain {name1 name2 op} {
            global record
            lappend ::seen $record(gain)
        }
        trace variable record(gain) w saw_gain
    )"), TCL_OK) << result();
    sim().clear_log();
    ASSERT_EQ(eval("set record(gain) 150"), TCL_OK) << result();
    ASSERT_EQ(eval("set ::seen"), TCL_OK);
    EXPECT_EQ(result(), "150");
    EXPECT_EQ(element("record", "gain"), "100");
    EXPECT_EQ(write_requests(), Writes{"WRITE_MIC 0x6464"});
}

TEST_F(BindingsTest, FailingScriptTraceKeepsTheMixerUntouched)
{
    attach();
    ASSERT_EQ(eval(R"(
        proc refuse {name1 name2 op} { error "not now" }
        trace variable record(gain) w refuse
        trace variable record(port) w refuse
    )"), TCL_OK) << result();
    sim().clear_log();
    EXPECT_EQ(eval("set record(gain) 150"), TCL_ERROR);
    EXPECT_EQ(result(), "can't set \"record(gain)\": not now");
    EXPECT_EQ(eval("set record(port) line"), TCL_ERROR);
    EXPECT_EQ(write_requests(), Writes{});
    // The compiled trace did not run: nothing was applied nor announced,
    // and the element shows the last announcement.
    EXPECT_EQ(element("record", "gain"), "0");
    EXPECT_EQ(announcements(), Writes{});
    EXPECT_EQ(mixer_get_port(), PORT_MICROPHONE);
}

// A write made from somewhere other than the global level.
struct ScopedWrite {
    const char *name;
    const char *script;
    Writes requests;
    const char *gain_after;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const ScopedWrite &row, std::ostream *out)
{
    *out << row.name;
}

class ScopedWriteTest : public BindingsTest, public testing::WithParamInterface<ScopedWrite> {};

TEST_P(ScopedWriteTest, IsReadWhereItWasMade)
{
    const ScopedWrite &row = GetParam();
    attach();
    sim().clear_log();
    ASSERT_EQ(eval(row.script), TCL_OK) << result();
    EXPECT_EQ(write_requests(), row.requests);
    EXPECT_EQ(element("record", "gain"), row.gain_after);
}

INSTANTIATE_TEST_SUITE_P(
    Scopes, ScopedWriteTest,
    testing::Values(
        ScopedWrite{"global_link", "proc p {} {global record; set record(gain) 33}; p",
                    {"WRITE_MIC 0x2121"}, "33"},
        // The trace is told the local name "r"; it must read through it.
        ScopedWrite{"upvar_other_name", "proc p {} {upvar #0 record r; set r(gain) 44}; p",
                    {"WRITE_MIC 0x2c2c"}, "44"},
        ScopedWrite{"qualified_name", "proc p {} {set ::record(gain) 55}; p",
                    {"WRITE_MIC 0x3737"}, "55"},
        // A procedure's own array of that name has no trace.
        ScopedWrite{"local_array", "proc p {} {set record(gain) 66}; p", {}, "0"}),
    RowName());

}  // namespace
