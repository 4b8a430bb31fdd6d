// auctl's help texts: the overview and one text per command.
#include "args.h"

namespace {

// One text serves three words: the table at the end of this file maps record, play and monitor to
// it, so a sentence true of only one of them has to name it, as the one on the monitor gain does.
// The three phrases quoted for exit status 1 correspond to AuctlOutcome's no_answer, refused and
// not_taken in link.h, and the default of 1 second to AUCTL_DEFAULT_ANSWER_TIMEOUT. The bare
// percent signs mean that the text must reach printf as an argument, never as the format.
const char *const element_help =
    "usage: auctl [GLOBAL OPTIONS] record gain N|N%|+N|-N|N%+|N%- | record port NAME|+\n"
    "       auctl [GLOBAL OPTIONS] play gain N|N%|+N|-N|N%+|N%- | play port NAME|+\n"
    "       auctl [GLOBAL OPTIONS] monitor gain N\n"
    "       auctl [GLOBAL OPTIONS] record gain | record port | play gain | play port\n"
    "\n"
    "Sets a gain (a whole number from 0 to 100; 50% is the same, the scale being\n"
    "0 to 100 already; more than 100 is taken as 100, with a note) or selects a\n"
    "port (microphone or line for recording, headphone or line for playback,\n"
    "case aside, or the beginning of one: mic, Line; + for the next one), then\n"
    "waits for the daemon's announcements of it and prints them, e.g.\n"
    "\"record gain  40\"; after a port, the gain the port now has too.\n"
    "+N and -N (also +N%, -N%, N%+, N%-) change a gain relatively: the daemon\n"
    "adds N to the level the mixer holds, within 0 to 100, so no step is lost\n"
    "when several changes come at once (auctl play gain +5, auctl record gain -10).\n"
    "Without a value, prints the element's current value.\n"
    "  --timeout S   wait at most S seconds in all for the daemon's answer (default 1)\n"
    "  --no-wait     send and end at once, without waiting\n"
    "  -q, --quiet   print nothing when the change took\n"
    "  -n, --value   print the bare values, e.g. 40 (also before the command)\n"
    "  --            what follows is no option\n"
    "The daemon never announces the monitor gain: it is sent without waiting.\n"
    "An unknown port name is a usage error (status 2), and nothing is sent.\n"
    "Exit status 1 with \"no daemon answered\" when nothing answers, with \"the\n"
    "daemon refused\" and its reason when the daemon refuses the change, or with\n"
    "\"the daemon did not take\" when the daemon answers but the element does not\n"
    "hold the value.\n";

// The tag goes into the command exactly as typed while the value is quoted by auctl_list_element,
// so the example becomes the command text "set record(gain) 40". The single quotes around the tag
// in the example are for the shell, where bare parentheses are syntax. The checks are explained
// once, in element_help, and only pointed to here.
const char *const set_help =
    "usage: auctl [GLOBAL OPTIONS] set TAG VALUE [--timeout S] [--no-wait] [-q]\n"
    "\n"
    "Writes VALUE into the daemon's element TAG, in the protocol's own words;\n"
    "quote the tag in the shell: auctl set 'record(gain)' 40. TAG is one of\n"
    "  record(port)   recording source: microphone, line, ... or + for the next\n"
    "  play(port)     playback port, or + for the next\n"
    "  record(gain)   recording gain, 0 to 100\n"
    "  play(gain)     playback volume, 0 to 100\n"
    "  monitor(gain)  monitor gain, 0 to 100 (never announced: not waited for)\n"
    "Values are checked and confirmed as for auctl record gain 40 (see\n"
    "auctl record --help).\n";

// The three periods are plain text, tied to no constant, so a change of the daemon's limits or of
// the sending period has to be carried over here by hand. They fit together: with a send every 10
// s, one lost datagram leaves a gap of 20 s, still inside the 30 s allowed.
const char *const active_help =
    "usage: auctl [GLOBAL OPTIONS] active [--timeout S] [--no-wait]\n"
    "\n"
    "Tells the daemon that its controller is there. Without one within 20 s of\n"
    "start and then within every 30 s the daemon ends (auctl session and auctl top\n"
    "send it every 10 s). auctl first asks the daemon for its state, and exits\n"
    "with status 1 and \"no daemon answered\" when none answers.\n";

// Both "exit" and "stop" lead to this text, hence the two usage lines. The closing sentence has to
// stay: on the command line the two words do the same, but inside a session "exit" only leaves and
// "stop" ends the daemon, as session_help and session_words also say.
const char *const exit_help =
    "usage: auctl [GLOBAL OPTIONS] stop [--timeout S] [--no-wait]\n"
    "       auctl [GLOBAL OPTIONS] exit [--timeout S] [--no-wait]\n"
    "\n"
    "Ends the daemon: sends it the protocol's command \"exit\", on which it removes\n"
    "its pid file and ends, for every controller. auctl first asks the daemon for\n"
    "its state, and exits with status 1 and \"no daemon answered\" when none\n"
    "answers. In auctl session, \"exit\" and \"quit\" leave the session and\n"
    "\"stop\" ends the daemon.\n";

// The example goes out as the address word, a space and "state", the same datagram that
// auctl_ask_state sends. Since nothing is waited for, a refusal by the daemon is not reported
// here, unlike for "set".
const char *const send_help =
    "usage: auctl [GLOBAL OPTIONS] send TEXT...\n"
    "\n"
    "Sends TEXT (the words joined by spaces) as one raw command text, after the\n"
    "address word \"*/au_ctrl/*\", without any check and without waiting,\n"
    "e.g. auctl send state\n";

// The sample lines show elements as two words, "record gain", where the protocol writes
// record(gain). With the sample's state, -n leaves just the values microphone, 40, headphone and
// 30. The JSON line is a shape, not literal output: its dots stand for values. Watch's help refers
// to this shape, so the two texts have to change together.
const char *const status_help =
    "usage: auctl [GLOBAL OPTIONS] status [--json | -n] [--timeout S]\n"
    "       auctl [GLOBAL OPTIONS]\n"
    "\n"
    "Asks the daemon for its state and prints the ports and gains, one per line:\n"
    "  record port  microphone\n"
    "  record gain  40\n"
    "  play port    headphone\n"
    "  play gain    30\n"
    "  --json        one object: {\"record\":{\"port\":...,\"gain\":...},\"play\":{...}}\n"
    "                (also before the command: auctl --json)\n"
    "  -n, --value   the four values alone, one per line (also before the command)\n"
    "  --timeout S   wait S seconds for the answer (default 1)\n"
    "auctl without a command does the same.\n"
    "Exit status 1 with \"no daemon answered\" when none comes.\n";

// The repeat rule described here is the one auctl_view_take applies: after "record gain 40" has
// been shown, another 40 is dropped and 41 is shown, while --all lets both through. --count counts
// lines shown, so a dropped repeat does not bring the end nearer. The backslash before xNN is
// doubled because a single one would start a hexadecimal escape in the literal, and N is no
// hexadecimal digit.
const char *const watch_help =
    "usage: auctl [GLOBAL OPTIONS] watch [--json] [--all] [--count N] [--timeout S]\n"
    "\n"
    "Prints the daemon's state, then each change it announces from this host as\n"
    "it arrives: the time, then the element and its value as status prints them,\n"
    "e.g. 2026-12-16T19:58:05.123+00:00 record gain  40. An announcement that\n"
    "repeats the value shown last (the daemon's answer when anyone asks for its\n"
    "state) is not shown. Control characters and bytes that are no UTF-8 are\n"
    "shown as \\xNN.\n"
    "  --json        one JSON object per line, shaped as status --json with the\n"
    "                element announced only: {\"time\":...,\"record\":{\"gain\":40}};\n"
    "                UTF-8 kept, a byte that is no UTF-8 as the text \\xNN\n"
    "  --all         every announcement, repeats too (for debugging a controller)\n"
    "  --count N     end after N announcements shown (the state first not counted)\n"
    "  --timeout S   end after S seconds (fractions allowed)\n"
    "Ends with status 0 then, or on Ctrl-C; with status 1 when --timeout ends it\n"
    "before --count announcements came.\n";

// The long form of what session_words lists briefly; a word added to or taken from the session
// belongs in both. That a change is answered before the next line is read matches auctl_change,
// which returns only when the outcome is settled, time is up, a stop was asked for or the socket
// failed; announcements and the regular "active" go on meanwhile through the link's seen and idle
// callbacks.
const char *const session_help =
    "usage: auctl [GLOBAL OPTIONS] session [--json] [--all] [--grace S]\n"
    "\n"
    "Keeps the daemon alive (\"active\" now and every 10 s), prints its state and\n"
    "then its changes as watch does, and carries out each line of standard input\n"
    "as auctl would on the command line, printing what auctl prints for it:\n"
    "  record gain 40\n"
    "  play port +\n"
    "  play gain -5\n"
    "  status          (also -n status, --json status, -n play gain)\n"
    "  help, ?         list what can be typed\n"
    "  exit, quit      leave the session (so does the end of input, Ctrl-D)\n"
    "  stop            end the daemon, then the session\n"
    "A line may start with \"auctl\" (pasted command lines work); \"state\" is\n"
    "status; raw command texts go with send (send set record(gain) 40). A change\n"
    "waits for the daemon's answer before the next line is read; one that is not\n"
    "answered or not taken is reported on standard error, as is a line that is\n"
    "no command. Empty lines and lines starting with # are skipped. When the\n"
    "input ends it waits S seconds (default 1.5) for the last announcements,\n"
    "then ends; Ctrl-C ends it at once. --all shows every announcement, as\n"
    "watch --all does.\n"
    "Exit status 1 when a line failed or no daemon answered at all.\n";

// What a session's "help" prints: the words it takes.
const char *const session_words =
    "Type one command a line, as on auctl's command line:\n"
    "  record gain N|+N|-N   record port NAME|+   (microphone, line)\n"
    "  play gain N|+N|-N     play port NAME|+     (headphone, line)\n"
    "  monitor gain N        record gain, play port, ...: show one value\n"
    "  status                the ports and gains (-n status: values alone;\n"
    "                        --json status: one JSON object)\n"
    "  active                keep the daemon's watchdog content (done every 10 s)\n"
    "  send TEXT             send a raw command text\n"
    "  help, ?               this list\n"
    "  exit, quit            leave the session (Ctrl-D too); the daemon runs on\n"
    "  stop                  end the daemon and the session\n";

// A digit key stands for ten times its value, so 7 gives 70 and 9 gives 90; 100 is out of reach of
// the digits and has Home instead. Home is the maximum and End the minimum, as on a bar whose top
// is full. The key list is plain text, so a changed key binding has to be entered here by hand.
const char *const top_help =
    "usage: auctl [GLOBAL OPTIONS] top [--all]\n"
    "\n"
    "A full-screen live view: a bar per gain, the selected ports and the last\n"
    "announcements that changed something (--all: every one), redrawn on\n"
    "every announcement; in a narrow window they go without their time. It\n"
    "shows only what the daemon announced: a change asked for is marked\n"
    "pending until the daemon announces it or is found not to have taken\n"
    "it. When \"state\" goes\n"
    "unanswered for 2 s, it says that no daemon answers. Keeps the daemon alive\n"
    "while it runs; run the daemon with its standard error elsewhere (a file,\n"
    "the journal), or its lines scroll the screen.\n"
    "  Left, Right, h, l  choose the record or the play gain (Tab: the other one)\n"
    "  Up, Down, k, j     change the chosen gain by 1 (Page Up, Page Down: by 10)\n"
    "  0 to 9             set the chosen gain to 0, 10, ... 90\n"
    "  Home, End          set the chosen gain to 100, to 0\n"
    "  r, p               the next record port, the next play port\n"
    "  Ctrl-L             redraw the screen\n"
    "  q                  quit\n";

// Also the answer for any topic without an entry in the table below, so it has to make sense to
// someone who mistyped a command. The group, port and timeout defaults repeat AUCTL_DEFAULT_GROUP,
// AUCTL_DEFAULT_PORT and AUCTL_DEFAULT_ANSWER_TIMEOUT as typed text; changing a constant does not
// change them here. A new command needs a line in this list as well as its own text and table
// entry.
const char *const overview =
    "usage: auctl [GLOBAL OPTIONS] [COMMAND [ARG...]]\n"
    "\n"
    "Controls the nuv_audioctl daemon on this host over its multicast protocol.\n"
    "\n"
    "Commands:\n"
    "  record gain N        set the recording gain (0 to 100, N%; +N, -N relative)\n"
    "  record port NAME|+   select the recording source, or the next one\n"
    "  play gain N          set the playback volume (0 to 100, N%; +N, -N relative)\n"
    "  play port NAME|+     select the playback port, or the next one\n"
    "  monitor gain N       set the monitor gain (not announced, not waited for)\n"
    "  status               show the ports and gains (also without a command)\n"
    "  top                  full-screen live view\n"
    "  watch                print the daemon's changes as they are announced\n"
    "  session              keep the daemon alive, print changes, run stdin lines\n"
    "                       (exit or Ctrl-D leaves it, stop ends the daemon)\n"
    "  active               keep the daemon's watchdog content\n"
    "  stop, exit           end the daemon (the protocol's \"exit\")\n"
    "  set TAG VALUE        write an element by its tag, e.g. set 'record(gain)' 40\n"
    "  send TEXT...         send a raw command text\n"
    "\n"
    "Global options (before the command):\n"
    "  --group ADDR    multicast group (default 225.2.0.1)\n"
    "  --port N        UDP port (default 5010)\n"
    "  --timeout S     wait S seconds for the daemon's answer (default 1)\n"
    "  --no-wait       send without waiting for the daemon's answer\n"
    "  -q, --quiet     print nothing when a change took\n"
    "  --json          JSON output (status, watch, session)\n"
    "  -n, --value     bare values, one per line (status, an element, a change)\n"
    "  --              end of the options\n"
    "  -V, --version   print the version\n"
    "  -h, --help      this text; auctl COMMAND --help for a command's\n"
    "\n"
    "A command that changes something waits for the daemon's announcement of it\n"
    "and prints it; exit status 1 with \"no daemon answered\" when none comes,\n"
    "\"the daemon refused\" and its reason when the daemon refuses it, or\n"
    "\"the daemon did not take\" when the daemon holds another value.\n";

// The help text of each command word.
const struct {
    // Compared whole and with case, so "rec" or "Record" finds nothing. Each word should appear
    // once, since the first match ends the search.
    const char *topic;
    // Points at one of the literals above, which live as long as the program, so nothing is owned
    // or freed. It must not be null, because auctl_help builds a std::string from it. Several
    // entries may share one text.
    const char *text;
} topics[] = {
    {"record", element_help}, {"play", element_help},   {"monitor", element_help},
    {"set", set_help},        {"active", active_help},  {"exit", exit_help},
    {"stop", exit_help},
    {"send", send_help},      {"status", status_help},  {"watch", watch_help},
    {"session", session_help}, {"top", top_help},
};

}  // namespace

// Gives other files the list that is otherwise confined to this file's unnamed namespace. The
// caller gets its own copy, already ending in a newline.
std::string auctl_session_words()
{
    return session_words;
}

// Looks the topic up from the front of the table and always returns a text: "play" gives
// element_help, while an empty or unknown topic gives the overview. A caller that wants to reject
// an unknown command therefore cannot learn it from the result.
std::string auctl_help(const std::string &topic)
{
    // The topic is a std::string, so this compares characters; with two plain char pointers the
    // same == would compare addresses.
    for (const auto &entry : topics)
        if (topic == entry.topic)
            return entry.text;
    // Reached only when no entry matched.
    return overview;
}
