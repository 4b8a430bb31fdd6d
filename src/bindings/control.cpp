// The control commands: the one place that carries out what a controller
// sends. A command text is read once into its words, as a Tcl list reads
// them, and executed here: "exit", "active", "state", "set TAG VALUE" and
// "add TAG STEP", a port's selection with its remembered gain included. No
// script stands between a message and the mixer; what fails is reported on
// standard error at a bounded rate (reports.cpp) and said once on the group
// as a refusal. Unknown command words and tags are ignored, so a controller
// may use a word an older daemon does not know; they are reported on
// standard error only, where the next engineer finds a controller's typo.
#include "bindings_internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "log.h"
#include "mixer.h"
#include "visible.h"

namespace {

constexpr int STATE_INTERVAL_MS = 250;  // "state" is answered at most this often

// A command text read into its words. Plain text (no braces, quotes,
// backslashes) is split where it lies; anything else by Tcl's list parser,
// whose words this then owns.
struct CommandWords {
    int count = 0;
    std::string_view word[4];  // the first four words; count may be more
    ProtocolVerb verb = VERB_NONE;  // what the first word names
    const char **split = nullptr;
    std::string error;  // why the text is no list; count is then 0

    CommandWords() = default;
    CommandWords(const CommandWords &) = delete;
    CommandWords &operator=(const CommandWords &) = delete;
    ~CommandWords()
    {
        if (split != nullptr)
            Tcl_Free(reinterpret_cast<char *>(split));
    }
};

// The characters that only Tcl's list parser reads right: braces, quotes,
// backslashes and white space other than a space.
constexpr std::array<bool, 256> list_syntax()
{
    std::array<bool, 256> syntax{};
    for (const unsigned char c : {'{', '}', '"', '\\', '\t', '\n', '\r', '\v', '\f'})
        syntax[c] = true;
    return syntax;
}

constexpr std::array<bool, 256> LIST_SYNTAX = list_syntax();

// Splits plain text at its spaces; false, with nothing kept, for text that
// holds list syntax. The syntax test has no branch per character, and the
// spaces are found by the C library.
bool split_plain(std::string_view text, CommandWords &words)
{
    bool syntax = false;
    for (const char c : text)
        syntax |= LIST_SYNTAX[static_cast<unsigned char>(c)];
    if (syntax)
        return false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) {
            if (words.count < 4)
                words.word[words.count] = text.substr(at, end - at);
            ++words.count;
        }
        at = end + 1;
    }
    return true;
}

// Reads a command text into its words, once.
void read_words(Tcl_Interp *interp, std::string_view text, CommandWords &words)
{
    if (!split_plain(text, words)) {
        const std::string copy(text);
        int count = 0;
        if (Tcl_SplitList(interp, copy.c_str(), &count, &words.split) != TCL_OK) {
            words.error = Tcl_GetStringResult(interp);
            words.split = nullptr;
            return;
        }
        words.count = count;
        for (int i = 0; i < count && i < 4; ++i)
            words.word[i] = words.split[i];
    }
    words.verb = protocol_verb_named(words.count > 0 ? words.word[0] : std::string_view());
}

// A failure of the command, its reason left in the interpreter's result.
int fail(Tcl_Interp *interp, const std::string &reason)
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(reason.c_str(), static_cast<int>(reason.size())));
    return TCL_ERROR;
}

// An ignored command: reported, and no failure.
int ignore(const std::string &why)
{
    control_report(REPORT_IGNORED, why.c_str());
    return TCL_OK;
}

// True when a value holds a control character, as the interpreter holds
// text (UTF-8, a NUL as c0 80): C0, DEL and C1. Announced, a line end would
// make a datagram of two messages, the second one a command that the daemon
// hears itself send.
bool holds_control(std::string_view value)
{
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        const auto next = i + 1 < value.size() ? static_cast<unsigned char>(value[i + 1]) : 0;
        if (c < 0x20 || c == 0x7f || (c == 0xc0 && next == 0x80) || (c == 0xc2 && next >= 0x80 && next <= 0x9f))
            return true;
    }
    return false;
}

// The ports the mixer lists on a side; -1 with errno when it cannot list them.
int listed_ports(int side, std::vector<std::string> &names)
{
    return side == SIDE_RECORD ? mixer_get_input_ports(names) : mixer_get_output_ports(names);
}

// The ports of a side among the names, in the daemon's order (the protocol
// table's): the one order of ports, for "+" and for a list in a report.
std::vector<const char *> ports_among(int side, const std::vector<std::string> &names)
{
    std::vector<const char *> ports;
    for (const ProtocolPortInfo &port : PROTOCOL_PORT_TABLE)
        if (port.side == side && std::find(names.begin(), names.end(), port.name) != names.end())
            ports.push_back(port.name);
    return ports;
}

// The ports a side of the mixer offers: the inputs the mixer lists, and for
// playback the headphone besides the listed line (an output the mixer has
// no selector for, so it never lists it). A mixer that cannot list them
// (gone) is asked for any port of the side, so that its refusal gives the
// reason.
std::vector<const char *> offered_ports(int side)
{
    std::vector<std::string> names{"headphone"};
    if (listed_ports(side, names) < 0)
        for (const ProtocolPortInfo &port : PROTOCOL_PORT_TABLE)
            names.emplace_back(port.name);
    return ports_among(side, names);
}

// Applies a value to an element as a controller's "set" does; a failure
// reads "can't set "TAG": REASON".
int set_element(Tcl_Interp *interp, int element, const char *value)
{
    if (apply_element(interp, element, value) == TCL_OK)
        return TCL_OK;
    return fail(interp, std::string("can't set \"") + PROTOCOL_ELEMENT_TABLE[element].tag +
                            "\": " + Tcl_GetStringResult(interp));
}

// Selects a port of the mixer (and announces it), then gives it the gain
// remembered for it, or announces the gain it has: a port's announcement is
// always followed by the gain of the new port. A name that is no port of
// the side is refused, naming the ports it has.
int select_port(Tcl_Interp *interp, int side, std::string_view name)
{
    const std::vector<const char *> ports = offered_ports(side);
    if (std::find(ports.begin(), ports.end(), name) == ports.end()) {
        std::string names;
        for (const char *port : ports)
            names += (names.empty() ? "" : ", ") + std::string(port);
        return fail(interp, std::string("unknown ") + protocol_side_name(side) + " port '" + visible_shortened(name) +
                                "' (" + names + ")");
    }
    const std::string port(name);
    if (set_element(interp, protocol_port_element(side), port.c_str()) != TCL_OK)
        return TCL_ERROR;
    const int gain = protocol_gain_element(side);
    const int remembered = publisher.remembered[protocol_port_index(protocol_port_code(side, name))];
    if (remembered >= 0)
        return set_element(interp, gain, std::to_string(remembered).c_str());
    publish_state(1u << gain);
    return TCL_OK;
}

// "+": the port after the current one among those the mixer lists,
// wrapping round; a current port not among them selects the first. A mixer
// lists one output, line, so "+" names line every time. The current port is
// read from the mixer, not taken from the last announcement: another
// program's choice of a moment ago is not announced yet on a mixer that
// only the one-second look watches, and stepping from the announced port
// would select that choice once more.
int step_port(Tcl_Interp *interp, int side)
{
    std::vector<std::string> names;
    if (listed_ports(side, names) < 0)
        return fail(interp, std::string("can't set \"") + PROTOCOL_ELEMENT_TABLE[protocol_port_element(side)].tag +
                                "\": " + std::strerror(errno));
    const std::vector<const char *> ports = ports_among(side, names);
    if (ports.empty())
        return fail(interp, std::string("the mixer has no ") + protocol_side_name(side) + " port to select");
    const char *current = protocol_port_name(side, publisher.read(protocol_port_element(side)));
    const auto at = std::find_if(ports.begin(), ports.end(),
                                 [&](const char *port) { return current != nullptr && std::strcmp(port, current) == 0; });
    const std::size_t next = at == ports.end() ? 0 : static_cast<std::size_t>(at - ports.begin() + 1) % ports.size();
    return select_port(interp, side, ports[next]);
}

// "set TAG *": nothing is remembered for the current port any more, so a
// later change to it leaves its level alone. The mixer is not touched; what
// it holds is announced as the answer, before the memory is cleared (an
// announcement remembers its gain).
int forget_gain(int element)
{
    const int side = PROTOCOL_ELEMENT_TABLE[element].side;
    publish_state(1u << element);
    const int port = publisher.announced[protocol_port_element(side)];
    if (protocol_port_name(side, port) != nullptr)
        remember_port_gain(protocol_port_index(port), REMEMBERED_FORGOTTEN);
    return TCL_OK;
}

// "set TAG VALUE" for the five tags. A value is refused, with nothing
// changed, when it holds a control character or names no port of the side.
int execute_set(Tcl_Interp *interp, std::string_view tag, std::string_view value)
{
    const int element = protocol_element_named(tag);
    if (element < 0)
        return ignore("unknown tag \"" + visible_shortened(tag) + "\"");
    if (holds_control(value))
        return fail(interp, std::string(tag) + " value refused: it holds a control character");
    const ProtocolElementInfo &info = PROTOCOL_ELEMENT_TABLE[element];
    if (info.port)
        return value == "+" ? step_port(interp, info.side) : select_port(interp, info.side, value);
    if (value == "*" && element != MONITOR_GAIN)
        return forget_gain(element);
    return set_element(interp, element, std::string(value).c_str());
}

// "add TAG STEP" for the two gains; other tags are ignored.
int execute_add(Tcl_Interp *interp, std::string_view tag, std::string_view step)
{
    const int element = protocol_element_named(tag);
    if (element != RECORD_GAIN && element != PLAY_GAIN)
        return ignore("add takes record(gain) or play(gain), not \"" + visible_shortened(tag) + "\"");
    return step_gain(interp, element, step);
}

// The queued answer to "state": every announced element, read from the mixer.
struct StateAnswer {
    Tcl_TimerToken queued = nullptr;
    std::chrono::steady_clock::time_point answered;
};

StateAnswer state_answer;

void answer_state(ClientData) noexcept
{
    state_answer.queued = nullptr;
    state_answer.answered = std::chrono::steady_clock::now();
    publish_state((1u << ANNOUNCED_ELEMENTS) - 1);
}

// Answers "state" soon, at most once per STATE_INTERVAL_MS: requests that
// come meanwhile share the one answer, so no flood of "state" (each answer
// is four announcements, which the daemon also hears) can crowd the
// controller's own messages out of the daemon's receive buffer.
int request_state()
{
    if (state_answer.queued != nullptr)
        return TCL_OK;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        state_answer.answered + std::chrono::milliseconds(STATE_INTERVAL_MS) - std::chrono::steady_clock::now());
    state_answer.queued = Tcl_CreateTimerHandler(static_cast<int>(std::max<long>(0, wait.count())), answer_state, nullptr);
    return TCL_OK;
}

// "active": the watchdog's flag, which its script checks and clears.
int raise_active_flag(Tcl_Interp *interp)
{
    static Tcl_Obj *const flag = [] {
        Tcl_Obj *name = Tcl_NewStringObj("keb_active_flag", -1);
        Tcl_IncrRefCount(name);
        return name;
    }();
    static Tcl_Obj *const one = [] {
        Tcl_Obj *value = Tcl_NewIntObj(1);
        Tcl_IncrRefCount(value);
        return value;
    }();
    return Tcl_ObjSetVar2(interp, flag, nullptr, one, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) != nullptr ? TCL_OK
                                                                                                     : TCL_ERROR;
}

// Evaluates a command of the interpreter by its words, at global level.
int evaluate(Tcl_Interp *interp, std::initializer_list<const char *> words)
{
    std::vector<Tcl_Obj *> objs;
    for (const char *word : words) {
        objs.push_back(Tcl_NewStringObj(word, -1));
        Tcl_IncrRefCount(objs.back());
    }
    const int code = Tcl_EvalObjv(interp, static_cast<int>(objs.size()), objs.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj *obj : objs)
        Tcl_DecrRefCount(obj);
    return code;
}

// "exit" always ends the daemon; a pid file that cannot be removed is
// reported, not a reason to stay.
int execute_exit(Tcl_Interp *interp)
{
    if (evaluate(interp, {"remove_pid_file"}) != TCL_OK)
        log_line("nuv_audioctl: exit: %s", Tcl_GetStringResult(interp));
    return control_end(interp, "exit");
}

// The element and the value a refused command named: "set TAG VALUE" and
// "add TAG STEP" name them; any other text is named "-", with the text
// itself as the value.
void refused_names(const CommandWords &words, std::string_view text, std::string &element, std::string &value)
{
    if (words.verb == VERB_SET || words.verb == VERB_ADD) {
        element = words.count > 1 ? std::string(words.word[1]) : "";
        value = words.count > 2 ? std::string(words.word[2]) : "";
    } else {
        element = "-";
        value = text;
    }
}

// Executes a command read into its words; TCL_ERROR with the reason in the
// interpreter's result when it failed.
int execute_words(Tcl_Interp *interp, const CommandWords &words, std::string_view text)
{
    if (!words.error.empty())
        return fail(interp, words.error);
    const std::string_view verb_word = words.count > 0 ? words.word[0] : std::string_view();
    const ProtocolVerb verb = words.verb;
    if ((verb == VERB_SET || verb == VERB_ADD) && words.count > 3)
        return fail(interp, std::string(verb_word) + " takes a tag and a value, nothing more: \"" +
                                visible_shortened(text) + "\"");
    const std::string_view tag = words.count > 1 ? words.word[1] : std::string_view();
    const std::string_view value = words.count > 2 ? words.word[2] : std::string_view();
    switch (verb) {
    case VERB_NONE:
        return ignore("no command after the address word");
    case VERB_UNKNOWN:
        return ignore("unknown command \"" + visible_shortened(verb_word) + "\"");
    case VERB_EXIT:
        return execute_exit(interp);
    case VERB_ACTIVE:
        return raise_active_flag(interp);
    case VERB_STATE:
        return request_state();
    case VERB_SET:
        return execute_set(interp, tag, value);
    case VERB_ADD:
        return execute_add(interp, tag, value);
    }
    return TCL_OK;
}

}  // namespace

// Without memory for a report, the message is reported as failed as far as
// the funnel can say it.
int control_execute(Tcl_Interp *interp, std::string_view text) noexcept
{
    try {
        CommandWords words;
        read_words(interp, text, words);
        if (execute_words(interp, words, text) == TCL_OK)
            return TCL_OK;
        const std::string reason = Tcl_GetStringResult(interp);
        control_report(REPORT_FAILED, reason.c_str());
        std::string element, value;
        refused_names(words, text, element, value);
        announce_refusal(element, value, reason);  // a notice that cannot go has its report
    } catch (const std::bad_alloc &) {
        log_say("control message failed: out of memory");
    }
    return TCL_ERROR;
}

int control_end(Tcl_Interp *interp, const char *reason)
{
    evaluate(interp, {"audio_notice", "ended", reason});
    return evaluate(interp, {"exit", "0"});
}

void control_reset()
{
    Tcl_DeleteTimerHandler(state_answer.queued);
    state_answer = StateAnswer();
    control_reports_reset();
}

int control_eval_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "TEXT");
        return TCL_ERROR;
    }
    int length = 0;
    const char *text = Tcl_GetStringFromObj(objv[1], &length);
    control_execute(interp, std::string_view(text, static_cast<std::size_t>(length)));
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int control_end_cmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) noexcept
{
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "REASON");
        return TCL_ERROR;
    }
    return control_end(interp, Tcl_GetString(objv[1]));
}
