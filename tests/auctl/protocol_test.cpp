// auctl's protocol, output formats and command line, without a network.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <sstream>

#include "args.h"
#include "nuv_version.h"
#include "output.h"
#include "datagram.h"
#include "state.h"
#include "values.h"

namespace {

// The value passes through auctl_set_text first and auctl_command then puts the address word in
// front, so the wire text is built in two steps. The "+" that selects the next port goes out as it
// is, without quoting.
TEST(AuctlCommand, PutsTheAddressWordAndOneSpaceBeforeTheText)
{
    EXPECT_EQ(auctl_command("active"), "*/au_ctrl/* active");
    EXPECT_EQ(auctl_command(auctl_set_text("record(gain)", "40")), "*/au_ctrl/* set record(gain) 40");
    EXPECT_EQ(auctl_set_text("record(port)", "+"), "set record(port) +");
}

// The daemon reads the value as element 2 of a list: whatever auctl was
// given must come back from that reading unchanged.
struct QuotingCase {
    // The value as given on the command line; sent is the same value as one list element on the
    // wire.
    const char *value;
    const char *sent;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as the raw bytes of the struct, that is, as
// pointers.
void PrintTo(const QuotingCase &c, std::ostream *os)
{
    *os << '"' << c.value << '"';
}

class AuctlListElement : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(AuctlListElement, QuotesOnlyWhatTheListReadingWouldChange)
{
    EXPECT_EQ(auctl_list_element(GetParam().value), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Values, AuctlListElement,
                         ::testing::Values(QuotingCase{"40", "40"},
                                           QuotingCase{"-3", "-3"},
                                           QuotingCase{"*", "*"},
                                           QuotingCase{"", "{}"},
                                           QuotingCase{"a b", "a\\ b"},
                                           QuotingCase{"{40", "\\{40"},
                                           QuotingCase{"say \"x\"", "say\\ \\\"x\\\""},
                                           QuotingCase{"back\\slash", "back\\\\slash"},
                                           QuotingCase{"two\nlines", "two\\nlines"}));

struct DatagramCase {
    const char *datagram;
    bool is_announcement;
    // Compared only when is_announcement is true; the rows that are refused leave element and
    // value empty.
    const char *element;
    const char *value;
};

void PrintTo(const DatagramCase &c, std::ostream *os)
{
    *os << '"' << c.datagram << '"';
}

class AuctlParseAnnouncement : public ::testing::TestWithParam<DatagramCase> {};

TEST_P(AuctlParseAnnouncement, TellsTheDaemonsAnnouncementsFromEverythingElse)
{
    const auto &c = GetParam();
    AuctlAnnouncement ann;
    // ASSERT rather than EXPECT: if the parser's answer is wrong, ann may not have been filled and
    // comparing its fields would only add noise.
    ASSERT_EQ(auctl_parse_announcement(c.datagram, ann), c.is_announcement) << c.datagram;
    if (c.is_announcement) {
        EXPECT_EQ(ann.element, c.element);
        EXPECT_EQ(ann.value, c.value);
    }
}

// The space after the element decides between the closest pair of rows: "record(gain) " announces
// an empty value, while "record(gain)" is no announcement. Everything after that space is the
// value, kept raw, so "{a b} c" keeps its braces. "set record(gain) 40" fails because its first
// word has no NAME(KEY) form, and that form needs text both before and inside the parentheses. The
// address word must match exactly: other case, a leading space or a tab after it is enough to
// refuse the datagram.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, AuctlParseAnnouncement,
    ::testing::Values(
        DatagramCase{"*/au_ctrl/* record(gain) 40", true, "record(gain)", "40"},
        DatagramCase{"*/au_ctrl/* play(port) line", true, "play(port)", "line"},
        // values are inserted unquoted: an empty one leaves a trailing space,
        // one with spaces gives more words
        DatagramCase{"*/au_ctrl/* record(gain) ", true, "record(gain)", ""},
        DatagramCase{"*/au_ctrl/* record(port) {a b} c", true, "record(port)", "{a b} c"},
        // commands, our own looped back or another controller's
        DatagramCase{"*/au_ctrl/* active", false, "", ""},
        DatagramCase{"*/au_ctrl/* exit", false, "", ""},
        DatagramCase{"*/au_ctrl/* set record(gain) 40", false, "", ""},
        // not from the daemon
        DatagramCase{"/au_ctrl/ record(gain) 40", false, "", ""},
        DatagramCase{"*/AU_CTRL/* record(gain) 40", false, "", ""},
        DatagramCase{" */au_ctrl/* record(gain) 40", false, "", ""},
        DatagramCase{"*/au_ctrl/*\trecord(gain) 40", false, "", ""},
        DatagramCase{"*/au_ctrl/* record(gain)", false, "", ""},
        DatagramCase{"*/au_ctrl/* (gain) 40", false, "", ""},
        DatagramCase{"*/au_ctrl/* record() 40", false, "", ""},
        DatagramCase{"*/au_ctrl/*", false, "", ""},
        DatagramCase{"", false, "", ""}));

// The daemon's refusal notice: three words of a Tcl list after "refused".
struct RefusalCase {
    const char *datagram;
    bool is_refusal;
    // The expected words after list unquoting, in the order element, value, reason; {} where
    // nothing is to be compared.
    AuctlRefusal refusal;
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << '"' << c.datagram << '"';
}

class AuctlParseRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The result is checked before the three words for the same reason as with announcements: they
// mean something only after a successful parse.
TEST_P(AuctlParseRefusal, ReadsTheElementTheValueAndTheReason)
{
    const auto &c = GetParam();
    AuctlRefusal refusal;
    ASSERT_EQ(auctl_parse_refusal(c.datagram, refusal), c.is_refusal) << c.datagram;
    if (c.is_refusal) {
        EXPECT_EQ(refusal.element, c.refusal.element);
        EXPECT_EQ(refusal.value, c.refusal.value);
        EXPECT_EQ(refusal.reason, c.refusal.reason);
    }
}

// Exactly three list words must follow "refused"; two, four, an unclosed brace or text right after
// a closing brace make the parse fail. Braces lose their outer pair only, so {{nested} braces}
// reads as "{nested} braces", and {} is an empty value. In the backslash row the datagram holds
// a\\x01\{b, which reads as a\x01{b: the doubled backslash becomes one, and x01 after it stays
// plain text instead of turning into a control character. An element of "-" goes with a message
// that named no element, here with the whole command as the value.
INSTANTIATE_TEST_SUITE_P(
    Notices, AuctlParseRefusal,
    ::testing::Values(
        RefusalCase{"*/au_ctrl/* refused play(gain) abc {can't set \"play(gain)\": value \"abc\" is no number}",
                    true, {"play(gain)", "abc", "can't set \"play(gain)\": value \"abc\" is no number"}},
        RefusalCase{"*/au_ctrl/* refused record(port) + {the mixer has no record port to select}", true,
                    {"record(port)", "+", "the mixer has no record port to select"}},
        RefusalCase{"*/au_ctrl/* refused - {frob now} {unknown command}", true,
                    {"-", "frob now", "unknown command"}},
        RefusalCase{"*/au_ctrl/* refused record(gain) {} {{nested} braces}", true,
                    {"record(gain)", "", "{nested} braces"}},
        // as Tcl writes a value with a backslash and a brace in it
        RefusalCase{"*/au_ctrl/* refused play(gain) a\\\\x01\\{b \\}why", true,
                    {"play(gain)", "a\\x01{b", "}why"}},
        RefusalCase{"*/au_ctrl/* refused play(gain) 40", false, {}},
        RefusalCase{"*/au_ctrl/* refused play(gain) 40 why more", false, {}},
        RefusalCase{"*/au_ctrl/* refused play(gain) 40 {why", false, {}},
        RefusalCase{"*/au_ctrl/* refused play(gain) 40 {why}x", false, {}},
        RefusalCase{"*/au_ctrl/* started 4242 2026-12-18T10:00:00.000Z", false, {}},
        RefusalCase{"*/au_ctrl/* play(gain) 40", false, {}}));

// 2026-12-16 19:58:05.123 UTC
AuctlClock::time_point sample_time()
{
    // The count is milliseconds since the Unix epoch; its last three digits, 123, are what the
    // timestamp must show after the seconds.
    return AuctlClock::time_point(std::chrono::milliseconds(1797451085123LL));
}

// Timestamps depend on TZ, which belongs to the whole process. This fixture pins it to UTC for
// each test and puts back what was there, so that the order of tests does not matter.
class AuctlOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        // Copied into a string because the pointer from getenv may become invalid at the setenv
        // below.
        saved_tz_ = tz ? tz : "";
        // Kept apart from the text because an unset TZ and an empty one are different settings,
        // and TearDown must restore the right one.
        had_tz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ; setenv alone does not promise that for every
        // local time function.
        tzset();
    }
    // GoogleTest runs this after a failed assertion too, so a zone set inside a test body is also
    // undone.
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_tz_;
    bool had_tz_ = false;
};

TEST_F(AuctlOutput, TimestampHasMillisecondsAndTheOffset)
{
    EXPECT_EQ(auctl_timestamp(sample_time()), "2026-12-16T19:58:05.123+00:00");
    // POSIX zone strings count the offset westward, so "XYZ-5:30" lies 5:30 east of UTC. 19:58:05
    // plus 5:30 is 25:28:05, hence 01:28:05 on the following day and the offset +05:30.
    setenv("TZ", "XYZ-5:30", 1);
    tzset();
    EXPECT_EQ(auctl_timestamp(sample_time()), "2026-12-17T01:28:05.123+05:30");
}

// One form for a person and one JSON shape, everywhere: the line of
// auctl status after the time; the object of auctl status --json with the
// element announced only, a gain a number (the daemon's -1 too).
struct LineCase {
    AuctlAnnouncement ann;
    // The names are padded so that values line up: "record gain" is 11 characters plus 2 spaces
    // and "play gain" 9 plus 4, so the value starts after 13 characters in both.
    const char *plain;  // after the time and a space
    const char *json;   // after {"time":"...",
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.ann.element << ' ' << c.ann.value;
}

// Takes WithParamInterface and not TestWithParam, because AuctlOutput already derives from
// ::testing::Test and a second Test base would be ambiguous. The base supplies the UTC zone that
// the expected time relies on.
class AuctlLine : public AuctlOutput, public ::testing::WithParamInterface<LineCase> {};

TEST_P(AuctlLine, HasTheFormOfStatusInTextAndJson)
{
    const std::string time = "2026-12-16T19:58:05.123+00:00";
    EXPECT_EQ(auctl_format_plain(sample_time(), GetParam().ann), time + " " + GetParam().plain);
    // The test supplies the opening brace and the time, so each row's json must bring the closing
    // brace of the whole object as well as that of the inner one.
    EXPECT_EQ(auctl_format_json(sample_time(), GetParam().ann),
              "{\"time\":\"" + time + "\"," + GetParam().json);
}

// "040" stays a string since JSON allows no leading zero in a number. The last row separates the
// two escapings: plain text leaves the quote and writes the line end as \x0a, JSON writes \" and
// \n. In the raw literals those backslashes are real characters of the expected text.
INSTANTIATE_TEST_SUITE_P(
    Announcements, AuctlLine,
    ::testing::Values(LineCase{{"record(gain)", "40"}, "record gain  40", R"("record":{"gain":40}})"},
                      LineCase{{"play(gain)", "-1"}, "play gain    -1", R"("play":{"gain":-1}})"},
                      LineCase{{"play(port)", "line"}, "play port    line", R"("play":{"port":"line"}})"},
                      LineCase{{"record(port)", "invalid"}, "record port  invalid",
                                R"("record":{"port":"invalid"}})"},
                      // what is no whole number stays text
                      LineCase{{"record(gain)", "040"}, "record gain  040", R"("record":{"gain":"040"}})"},
                      LineCase{{"play(gain)", "6\"0\n"}, "play gain    6\"0\\x0a",
                                R"("play":{"gain":"6\"0\n"}})"}));

// A value as the daemon sent it, and how each output shows it: valid UTF-8
// as it is, every control character (C0, DEL, C1) escaped, and each byte
// that is no UTF-8 as \xNN.
struct TextCase {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique and made of characters GoogleTest accepts there, such as letters and digits.
    const char *name;
    // A C string ends at its first NUL, so a value with a NUL byte inside cannot be written as a
    // row here.
    const char *value;
    const char *plain;
    const char *json;  // the body of the JSON string
};

void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

class AuctlText : public ::testing::TestWithParam<TextCase> {};

// Both functions get the same raw value. Plain output leaves a backslash alone, so a sent \x0a and
// an escaped line end look alike there; JSON doubles the backslash and keeps them apart.
TEST_P(AuctlText, IsShownHarmlesslyAndJsonStaysText)
{
    EXPECT_EQ(auctl_visible(GetParam().value), GetParam().plain);
    EXPECT_EQ(auctl_json_escape(GetParam().value), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AuctlText,
    ::testing::Values(
        TextCase{"Plain", "line_out 40", "line_out 40", "line_out 40"},
        TextCase{"LineEnds", "a\nb\r", "a\\x0ab\\x0d", "a\\nb\\r"},
        TextCase{"C0AndDel", "\x01\x1b[2J\x7f", "\\x01\\x1b[2J\\x7f", "\\u0001\\u001b[2J\\u007f"},
        TextCase{"QuoteAndBackslash", "say \"hi\" \\", "say \"hi\" \\", "say \\\"hi\\\" \\\\"},
        // a CSI as UTF-8 (U+009B) moves a terminal's cursor as well as ESC [
        TextCase{"C1Control", "\xc2\x9b" "2J", "\\xc2\\x9b2J", "\\u009b2J"},
        TextCase{"C1AsAByte", "\x9b" "2J", "\\x9b2J", "\\\\x9b2J"},
        // the last C1 control (U+009F, APC: a terminal swallows what
        // follows) and the first character after them, which is text
        TextCase{"LastC1Control", "\xc2\x9f" "x", "\\xc2\\x9fx", "\\u009fx"},
        TextCase{"NoBreakSpaceKept", "a\xc2\xa0" "b", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        TextCase{"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa7",
                  "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa7"},
        TextCase{"Latin1Byte", "caf\xe9", "caf\\xe9", "caf\\\\xe9"},
        TextCase{"CutSequence", "\xe2\x82", "\\xe2\\x82", "\\\\xe2\\\\x82"},
        TextCase{"Overlong", "\xc0\xaf", "\\xc0\\xaf", "\\\\xc0\\\\xaf"},
        TextCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\\\xed\\\\xa0\\\\x80"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return info.param.name; });

// The command line: what is accepted, and how.
std::vector<std::string> words(std::initializer_list<const char *> list)
{
    // The braces select the iterator-range constructor: the iterators are pointers to const char
    // *, which cannot convert to strings, so this is not read as a list of two words.
    return {list.begin(), list.end()};
}

// What a command line asks for, in one line: the command, its words and
// each option that differs from its default.
std::string described(const AuctlRequest &req)
{
    std::ostringstream out;
    out << req.command;
    // A set request has three words: the tag, the value to send and the value as typed. The loop
    // stops after two so that the third can be shown separately below.
    for (size_t i = 0; i < req.words.size() && (req.command != "set" || i < 2); ++i)
        out << ' ' << req.words[i];
    // Relies on the parser filling all three words for every set, since the index is not checked.
    // "070" gives words[1] "70" and words[2] "070", shown as: set play(gain) 70 as '070'.
    if (req.command == "set" && req.words[2] != req.words[1])
        out << " as '" << req.words[2] << "'";
    // From here on options are printed in this fixed order, whatever their order on the command
    // line, so "--value -q" is expected as "quiet value_only". Both sides of this comparison are
    // in network byte order.
    if (req.ep.group.s_addr != inet_addr("225.2.0.1"))
        out << " group=" << inet_ntoa(req.ep.group);
    if (req.ep.port != 5010)
        out << " port=" << req.ep.port;
    // This is the wait for the daemon's answer, set by --timeout before a command or after one
    // such as record or exit. After watch the same option sets req.timeout instead, printed
    // further down. Comparing doubles exactly works since 1.0 and 1.5 have exact binary forms.
    if (req.answer_timeout != 1.0)
        out << " answer_timeout=" << req.answer_timeout;
    if (req.no_wait)
        out << " no_wait";
    if (req.quiet)
        out << " quiet";
    if (req.relative)
        out << " relative";
    if (!req.note.empty())
        out << " note: " << req.note;
    if (req.json)
        out << " json";
    if (req.value_only)
        out << " value_only";
    // Zero stands for "not given"; it cannot be confused with a typed value because --count 0 is a
    // usage error. The same holds for the timeout below.
    if (req.count != 0)
        out << " count=" << req.count;
    if (req.timeout != 0)
        out << " timeout=" << req.timeout;
    if (req.grace != 1.5)
        out << " grace=" << req.grace;
    if (req.all)
        out << " all";
    return out.str();
}

// Each way of writing a command, and what it asks for.
struct FormCase {
    // The words after the program name, which the parser does not expect to see.
    std::vector<std::string> argv;
    const char *request;  // as described() puts it
};

void PrintTo(const FormCase &c, std::ostream *os)
{
    *os << "auctl";
    for (const auto &word : c.argv)
        *os << ' ' << word;
}

class AuctlCommandForm : public ::testing::TestWithParam<FormCase> {};

// Comparing the whole description also catches an option that was set without being asked for, as
// far as described() prints it; help, topic and version are not part of it and have tests of their
// own.
TEST_P(AuctlCommandForm, AsksForWhatItSays)
{
    AuctlRequest req;
    std::string error;
    ASSERT_TRUE(auctl_parse_args(GetParam().argv, req, error)) << error;
    EXPECT_EQ(described(req), GetParam().request);
}

// The third word shows how a value was rewritten. "5%-" becomes -5 and relative; "-10" is already
// in the form that is sent, so no "as" appears. A minus before digits is taken as a change and not
// as an option, with or without "--". Values are capped at 100, but the note comes only with an
// absolute one: "101" gives a note, "+1000" silently becomes a change of 100, which already spans
// the whole range. A port name matches by its beginning regardless of case, so "H" gives
// headphone. An element without a value turns into get.
INSTANTIATE_TEST_SUITE_P(
    Forms, AuctlCommandForm,
    ::testing::Values(
        FormCase{{"active"}, "active"},
        FormCase{{"record", "gain", "40"}, "set record(gain) 40"},
        FormCase{{"record", "port", "+"}, "set record(port) +"},
        FormCase{{"record", "port", "line"}, "set record(port) line"},
        FormCase{{"play", "gain", "0"}, "set play(gain) 0"},
        FormCase{{"play", "port", "headphone"}, "set play(port) headphone"},
        FormCase{{"monitor", "gain", "10"}, "set monitor(gain) 10"},
        FormCase{{"set", "record(gain)", "40"}, "set record(gain) 40"},
        FormCase{{"set", "play(port)", "+"}, "set play(port) +"},
        FormCase{{"play", "port"}, "get play(port)"},
        // leading zeros would be octal to the daemon's interpreter
        FormCase{{"play", "gain", "070"}, "set play(gain) 70 as '070'"},
        FormCase{{"set", "monitor(gain)", "007"}, "set monitor(gain) 7 as '007'"},
        // no command shows the status; --json and -n before any command
        FormCase{{}, "status"},
        FormCase{{"--json"}, "status json"},
        FormCase{{"--timeout", "2", "--json"}, "status answer_timeout=2 json"},
        FormCase{{"--json", "watch", "--count", "1"}, "watch json count=1"},
        FormCase{{"--json", "session"}, "session json"},
        FormCase{{"-n"}, "status value_only"},
        FormCase{{"-n", "play", "gain"}, "get play(gain) value_only"},
        FormCase{{"--value", "-q", "record", "port", "+"}, "set record(port) + quiet value_only"},
        // global options in both forms; wait options before or after the command
        FormCase{{"--group", "239.1.2.3", "--port=6000", "exit"}, "exit group=239.1.2.3 port=6000"},
        FormCase{{"--timeout", "2.5", "record", "gain", "1"}, "set record(gain) 1 answer_timeout=2.5"},
        FormCase{{"record", "gain", "40", "--timeout", "2"}, "set record(gain) 40 answer_timeout=2"},
        FormCase{{"exit", "--no-wait", "--timeout=0.2"}, "exit answer_timeout=0.2 no_wait"},
        FormCase{{"play", "gain", "5", "--no-wait"}, "set play(gain) 5 no_wait"},
        FormCase{{"status", "--json"}, "status json"},
        FormCase{{"status", "-n"}, "status value_only"},
        FormCase{{"play", "gain", "--value"}, "get play(gain) value_only"},
        FormCase{{"record", "gain", "40", "-n"}, "set record(gain) 40 value_only"},
        // stop says what it does; exit is the protocol's word for it
        FormCase{{"stop"}, "exit"},
        FormCase{{"stop", "--no-wait"}, "exit no_wait"},
        // every announcement, not changes only
        FormCase{{"watch", "--all"}, "watch all"},
        FormCase{{"session", "--all", "--json"}, "session json all"},
        FormCase{{"top", "--all"}, "top all"},
        FormCase{{"watch", "--json", "--count", "3", "--timeout=0.5"}, "watch json count=3 timeout=0.5"},
        FormCase{{"session", "--grace=0.2"}, "session grace=0.2"},
        // relative changes of a gain, -q, and "--" before a value that
        // looks like an option
        FormCase{{"play", "gain", "+5"}, "set play(gain) 5 as '+5' relative"},
        FormCase{{"record", "gain", "-10"}, "set record(gain) -10 relative"},
        FormCase{{"set", "play(gain)", "-3"}, "set play(gain) -3 relative"},
        FormCase{{"record", "gain", "--", "-100"}, "set record(gain) -100 relative"},
        FormCase{{"--", "record", "gain", "40"}, "set record(gain) 40"},
        FormCase{{"-q", "play", "gain", "+1"}, "set play(gain) 1 as '+1' quiet relative"},
        FormCase{{"record", "gain", "+5", "--no-wait"}, "set record(gain) 5 as '+5' no_wait relative"},
        // the forms of other mixer programs; a level beyond 100 is 100, said
        FormCase{{"play", "gain", "50%"}, "set play(gain) 50 as '50%'"},
        FormCase{{"play", "gain", "+5%"}, "set play(gain) 5 as '+5%' relative"},
        FormCase{{"play", "gain", "5%+"}, "set play(gain) 5 as '5%+' relative"},
        FormCase{{"play", "gain", "5%-"}, "set play(gain) -5 as '5%-' relative"},
        FormCase{{"play", "gain", "--", "-5%"}, "set play(gain) -5 as '-5%' relative"},
        FormCase{{"play", "gain", "+1000"}, "set play(gain) 100 as '+1000' relative"},
        FormCase{{"play", "gain", "101"},
                  "set play(gain) 100 as '101' note: play gain 101 is beyond 100: setting 100"},
        FormCase{{"record", "gain", "150%"},
                  "set record(gain) 100 as '150%' note: record gain 150% is beyond 100: setting 100"},
        // port names: case aside, a unique beginning will do
        FormCase{{"record", "port", "Line"}, "set record(port) line as 'Line'"},
        FormCase{{"record", "port", "mic"}, "set record(port) microphone as 'mic'"},
        FormCase{{"play", "port", "H"}, "set play(port) headphone as 'H'"},
        FormCase{{"set", "record(port)", "LINE"}, "set record(port) line as 'LINE'"},
        FormCase{{"record", "port", "+", "--quiet"}, "set record(port) + quiet"}));

// --version must parse without any command, and the printed text must follow NUV_VERSION. The last
// check keeps an empty version from passing, which the comparison alone would let through.
TEST(AuctlArgs, VersionIsTheProjectsVersion)
{
    AuctlRequest req;
    std::string error;
    ASSERT_TRUE(auctl_parse_args(words({"--version"}), req, error)) << error;
    EXPECT_TRUE(req.version);
    EXPECT_EQ(auctl_version_text(), std::string("auctl (nuv_audioctl) ") + NUV_VERSION + "\n");
    EXPECT_NE(std::string(NUV_VERSION), "");
}

// The overview names the short options that work.
TEST(AuctlArgs, HelpNamesTheShortOptions)
{
    // An empty topic asks for the general help rather than that of one command.
    const std::string help = auctl_help("");
    for (const char *option : {"-h, --help", "-V, --version", "-n, --value", "-q, --quiet"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Covers the path from the parser to the help text: the parser leaves the topic in the request and
// auctl_help must turn it into the usage line of that very command. "stop" therefore has to show
// its own name and not "exit".
TEST(AuctlArgs, HelpAfterAnyCommand)
{
    for (const char *cmd : {"set", "active", "exit", "stop", "send", "watch", "session", "status", "top",
                            "record", "play", "monitor"}) {
        // A fresh request for each command, so that a help flag or topic left by the previous pass
        // cannot make this one succeed.
        AuctlRequest req;
        std::string error;
        ASSERT_TRUE(auctl_parse_args(words({cmd, "--help"}), req, error)) << cmd << ": " << error;
        EXPECT_TRUE(req.help);
        EXPECT_NE(auctl_help(req.topic).find(std::string("auctl [GLOBAL OPTIONS] ") + cmd),
                  std::string::npos)
            << cmd;
    }
}

// Anywhere after a command that takes a value, --help is help, never a value.
TEST(AuctlArgs, HelpAfterATagOrValue)
{
    // The first two lines lack their value and would otherwise be incomplete or take --help as the
    // value; the third is already complete, and -h still wins over the change.
    for (const auto &argv : {words({"set", "record(gain)", "--help"}),
                             words({"record", "gain", "--help"}),
                             words({"set", "play(gain)", "50", "-h"})}) {
        AuctlRequest req;
        std::string error;
        ASSERT_TRUE(auctl_parse_args(argv, req, error)) << error;
        EXPECT_TRUE(req.help) << argv.back();
    }
}

struct UsageCase {
    std::vector<std::string> argv;
    // Found as a substring, so a row can give the full sentence where the wording matters or just
    // the part that identifies the error.
    const char *message;  // part of the error
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << "auctl";
    for (const auto &word : c.argv)
        *os << ' ' << word;
}

class AuctlUsageError : public ::testing::TestWithParam<UsageCase> {};

// Only the return value and the message are checked; what the request holds after a failed parse
// is left open, so callers should not rely on it.
TEST_P(AuctlUsageError, IsRefusedWithAMessageThatNamesTheProblem)
{
    AuctlRequest req;
    std::string error;
    EXPECT_FALSE(auctl_parse_args(GetParam().argv, req, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// Near misses matter most here. Ports 0 and 65536 lie just outside the range, and "50x" must not
// be read as 50. "225.2.0" has to be refused although inet_aton accepts three-part addresses.
// "lines" fails because a typed name may be shorter than the port's name but not longer. The place
// of --json decides the message: before record it is a global option that does not fit, after it
// an unknown option. After "--" even -q counts as a value. The monitor gain can be set but neither
// read nor changed by an amount, as no announcement would tell its level.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuctlUsageError,
    ::testing::Values(
        UsageCase{{"frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{{"--verbose", "active"}, "unknown option '--verbose'"},
        UsageCase{{"--group", "10.0.0.1", "active"}, "multicast address"},
        UsageCase{{"--group", "225.2.0", "active"}, "multicast address"},
        UsageCase{{"--group"}, "--group needs a value"},
        UsageCase{{"--port", "0", "active"}, "--port needs a number"},
        UsageCase{{"--port", "65536", "active"}, "--port needs a number"},
        UsageCase{{"--port", "50x", "active"}, "--port needs a number"},
        UsageCase{{"set", "record(gain)"}, "set needs a TAG and a VALUE, e.g. auctl set 'record(gain)' 40"},
        UsageCase{{"set", "play(gain)", "-x"}, "play gain needs a whole number from 0 to 100 (or 50%, or a change such as +5, -10, +5% or 5%-), not '-x'"},
        UsageCase{{"play", "gain", "5%%"}, "play gain needs a whole number"},
        UsageCase{{"play", "gain", "+5%+"}, "play gain needs a whole number"},
        UsageCase{{"record", "port", "speaker"},
                   "record port needs + (the next port) or a port name (microphone, line), not 'speaker'"},
        UsageCase{{"play", "port", "microphone"},
                   "play port needs + (the next port) or a port name (headphone, line), not 'microphone'"},
        UsageCase{{"set", "play(port)", "lines"}, "not 'lines'"},
        UsageCase{{"--json", "record", "gain", "40"}, "--json goes with status, watch or session, not with record"},
        UsageCase{{"-n", "watch"}, "-n (--value) goes with status or an element (auctl -n play gain), not with watch"},
        UsageCase{{"-n", "--json"}, "--json and -n (--value) do not go together"},
        UsageCase{{"status", "--json", "-n"}, "--json and -n (--value) do not go together"},
        UsageCase{{"stop", "-n"}, "-n (--value) goes with status or an element (auctl -n play gain), not with stop"},
        UsageCase{{"stop", "now"}, "stop takes no arguments"},
        UsageCase{{"top", "--json"}, "top: unknown option '--json'"},
        UsageCase{{"status", "--all"}, "status: unknown option '--all'"},
        UsageCase{{"monitor", "gain", "+5"}, "monitor gain cannot change by +5: the daemon never announces it"},
        UsageCase{{"record", "gain", "--", "40", "-q"}, "record gain takes one value, not '-q'"},
        UsageCase{{"record"}, "record needs gain or port"},
        UsageCase{{"record", "volume", "3"}, "record: unknown element 'volume' (gain or port)"},
        UsageCase{{"monitor", "port", "+"}, "monitor has a gain only"},
        UsageCase{{"monitor", "gain"}, "the daemon never announces it"},
        UsageCase{{"record", "gain", "40", "50"}, "record gain takes one value, not '50'"},
        UsageCase{{"record", "gain", "40", "--json"}, "record: unknown option '--json'"},
        UsageCase{{"status", "now"}, "status takes no arguments"},
        UsageCase{{"top", "now"}, "top takes no arguments"},
        UsageCase{{"--timeout", "0", "status"}, "--timeout needs a positive number"},
        UsageCase{{"set", "record(gain)", "40", "50"}, "set needs a TAG and a VALUE"},
        UsageCase{{"set", "volume", "40"}, "unknown tag 'volume'"},
        UsageCase{{"active", "now"}, "active takes no arguments"},
        UsageCase{{"exit", "0"}, "exit takes no arguments"},
        UsageCase{{"send"}, "send needs a command text"},
        UsageCase{{"watch", "--count", "0"}, "--count needs a positive"},
        UsageCase{{"watch", "--count"}, "--count needs a value"},
        UsageCase{{"watch", "--timeout", "-1"}, "--timeout needs a positive"},
        UsageCase{{"watch", "--timeout", "soon"}, "--timeout needs a positive"},
        UsageCase{{"watch", "--grace", "1"}, "unexpected argument '--grace'"},
        UsageCase{{"session", "--count", "1"}, "unexpected argument '--count'"},
        UsageCase{{"session", "extra"}, "unexpected argument 'extra'"}));

}  // namespace
