// The control protocol's vocabulary, the one table of its words: the
// address word, the command words, the elements with their side and kind,
// the ports with their side, mixer code and remembered-gain key, the
// notices' words, and the one rule by which a gain's text is read. The
// daemon, its state file and auctl all take their words from here, so a new
// element or port is one row. No Tcl, so that auctl links it alone.
#pragma once

#include <string_view>

// The address word the daemon puts before every message it sends.
constexpr std::string_view PROTOCOL_ADDRESS = "*/au_ctrl/*";
// What the address word of a message meant for the daemon holds (the
// pattern "*/au_ctrl/*"), in this letter case.
constexpr std::string_view PROTOCOL_ADDRESS_MARK = "/au_ctrl/";

// The address word of a message: the text before its first space, all of
// it when there is none.
std::string_view protocol_address_word(std::string_view message);

// True for a message meant for the daemon: its address word holds the mark.
bool protocol_addressed(std::string_view message);

// True for an address word that holds the mark in another letter case: a
// controller's slip, which the daemon reports rather than takes.
bool protocol_wrong_case_address(std::string_view message);

// The command text of a message: what follows its first space, or nothing.
std::string_view protocol_command_text(std::string_view message);

// The command words a controller sends.
enum ProtocolVerb {
    VERB_NONE = -1,  // no word at all
    VERB_UNKNOWN = 0,
    VERB_EXIT,
    VERB_ACTIVE,
    VERB_STATE,
    VERB_SET,
    VERB_ADD,
};

// The verb a command word names, VERB_UNKNOWN for any other word.
ProtocolVerb protocol_verb_named(std::string_view word);

// The sides of the mixer, each an array of the scripts.
enum ProtocolSide {
    SIDE_RECORD = 0,
    SIDE_PLAY = 1,
    SIDE_MONITOR = 2,
};

// The array's name of a side: "record", "play", "monitor".
const char *protocol_side_name(int side);

// The elements: the four the daemon announces, in the order "state"
// announces them, then the monitor's gain, which it takes but never
// announces (the monitor has no mixer channel).
enum ProtocolElement {
    PLAY_PORT = 0,
    RECORD_PORT = 1,
    RECORD_GAIN = 2,
    PLAY_GAIN = 3,
    ANNOUNCED_ELEMENTS = 4,
    MONITOR_GAIN = 4,
    PROTOCOL_ELEMENTS = 5,
};

// What an element is.
struct ProtocolElementInfo {
    const char *tag;   // "record(gain)": how messages name it
    int side;          // ProtocolSide: its array
    const char *word;  // "port" or "gain": its key in the array
    bool port;         // true for a port, false for a gain
};

// The elements, indexed by ProtocolElement. Constant, so that a lookup's
// lengths are known when it is compiled.
inline constexpr ProtocolElementInfo PROTOCOL_ELEMENT_TABLE[PROTOCOL_ELEMENTS] = {
    {"play(port)", SIDE_PLAY, "port", true},
    {"record(port)", SIDE_RECORD, "port", true},
    {"record(gain)", SIDE_RECORD, "gain", false},
    {"play(gain)", SIDE_PLAY, "gain", false},
    {"monitor(gain)", SIDE_MONITOR, "gain", false},
};

// The element a tag such as "record(gain)" names, or -1.
int protocol_element_named(std::string_view tag);

// The port element and the gain element of a side (record or play).
int protocol_port_element(int side);
int protocol_gain_element(int side);

// The ports, as the mixer layer codes them.
constexpr int PORT_HEADPHONE = 9;    // output, "headphone"
constexpr int PORT_LINE_OUT = 10;    // output, "line"
constexpr int PORT_MICROPHONE = 11;  // input, "microphone"
constexpr int PORT_LINE_IN = 12;     // input, "line"

// What a port is. The table's order is the daemon's order of each side's
// ports: the one "+" steps through and a list of ports names.
struct ProtocolPortInfo {
    int side;              // SIDE_RECORD or SIDE_PLAY
    const char *name;      // as messages name it: "microphone", "line", "headphone"
    int code;              // the mixer layer's code
    const char *gain_key;  // its remembered gain's key: "microphone_in", "line_out"
};

constexpr int PROTOCOL_PORTS = 4;

// The ports, in the daemon's order: each side's first port first.
inline constexpr ProtocolPortInfo PROTOCOL_PORT_TABLE[PROTOCOL_PORTS] = {
    {SIDE_RECORD, "microphone", PORT_MICROPHONE, "microphone_in"},
    {SIDE_RECORD, "line", PORT_LINE_IN, "line_in"},
    {SIDE_PLAY, "headphone", PORT_HEADPHONE, "headphone_out"},
    {SIDE_PLAY, "line", PORT_LINE_OUT, "line_out"},
};

// The row of a port code, or -1 for a code that is no port.
int protocol_port_index(int code);

// The code a name stands for on a side, or 0 for a text that names no port
// there (names are compared exactly: another case or a blank names none).
int protocol_port_code(int side, std::string_view name);

// The name of a port code on a side, or nullptr for a code that is no port
// of that side.
const char *protocol_port_name(int side, int code);

// The row of a remembered gain's key ("line_in"), or -1.
int protocol_gain_key_index(std::string_view key);

// The second words of the notices, which no controller that knows only the
// elements takes for an announcement: the daemon's start, its orderly end,
// a refused message.
constexpr std::string_view NOTICE_STARTED = "started";
constexpr std::string_view NOTICE_ENDED = "ended";
constexpr std::string_view NOTICE_REFUSED = "refused";

// True for a word the daemon sends after its address word (an element's
// tag or a notice's word): a message that begins so is the daemon's own, or
// another daemon's, heard back.
bool protocol_daemon_word(std::string_view word);

// The number of a gain text, the one rule for every gain a sender gives
// ("set" and "add" alike): an optional sign, decimal digits and an optional
// fraction (dropped), nothing else; saturated at the long range. False for
// any other text ("42abc", "0x20", "30;exit", " 5"), which is refused whole.
bool protocol_gain_number(std::string_view text, long &value);

// A level within the mixer's 0..100.
constexpr int protocol_level(long value)
{
    return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
}
