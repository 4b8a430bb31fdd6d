// Parsing auctl's command line and its help texts.
#include "args.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "protocol.h"

namespace {

// Walks the words of the command line one at a time.
struct cursor {
    const std::vector<std::string> &words;
    size_t next = 0;

    bool done() const { return next >= words.size(); }
    const std::string &peek() const { return words[next]; }
    const std::string &take() { return words[next++]; }
};

bool is_help(const std::string &word)
{
    return word == "--help" || word == "-h";
}

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
// Returns false when WORD is not that option at all.
bool option_value(cursor &cur, const std::string &word, const std::string &name,
                  std::string &value, std::string &error)
{
    if (word.compare(0, name.size() + 1, name + "=") == 0) {
        value = word.substr(name.size() + 1);
        return true;
    }
    if (word != name)
        return false;
    if (cur.done()) {
        error = name + " needs a value";
        value.clear();
        return true;
    }
    value = cur.take();
    return true;
}

bool parse_long(const std::string &text, long min, long max, long &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max)
        return false;
    out = parsed;
    return true;
}

bool parse_seconds(const std::string &text, double &out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(parsed) || parsed <= 0 || parsed > 1e6)
        return false;
    out = parsed;
    return true;
}

// Reads the options before the command: --group, --port, --help.
bool parse_globals(cursor &cur, auctl_request &req, std::string &error)
{
    while (!cur.done() && cur.peek().compare(0, 1, "-") == 0) {
        const std::string word = cur.take();
        std::string value;
        if (is_help(word)) {
            req.help = true;
        } else if (option_value(cur, word, "--group", value, error)) {
            if (error.empty() && !auctl_parse_group(value, req.ep.group))
                error = "--group needs an IPv4 multicast address (224.0.0.0 to "
                        "239.255.255.255), not '" + value + "'";
        } else if (option_value(cur, word, "--port", value, error)) {
            long port = 0;
            if (error.empty() && !parse_long(value, 1, 65535, port))
                error = "--port needs a number from 1 to 65535, not '" + value + "'";
            req.ep.port = static_cast<in_port_t>(port);
        } else {
            error = "unknown option '" + word + "'";
        }
        if (!error.empty())
            return false;
    }
    return true;
}

// Reads the options of watch and session.
bool parse_listen_options(cursor &cur, auctl_request &req, std::string &error)
{
    const bool is_watch = req.command == "watch";
    while (!cur.done()) {
        const std::string word = cur.take();
        std::string value;
        if (is_help(word)) {
            req.help = true;
        } else if (word == "--json") {
            req.json = true;
        } else if (is_watch && option_value(cur, word, "--count", value, error)) {
            if (error.empty() && !parse_long(value, 1, LONG_MAX, req.count))
                error = "--count needs a positive whole number, not '" + value + "'";
        } else if (is_watch && option_value(cur, word, "--timeout", value, error)) {
            if (error.empty() && !parse_seconds(value, req.timeout))
                error = "--timeout needs a positive number of seconds, not '" + value + "'";
        } else if (!is_watch && option_value(cur, word, "--grace", value, error)) {
            if (error.empty() && !parse_seconds(value, req.grace))
                error = "--grace needs a positive number of seconds, not '" + value + "'";
        } else {
            error = req.command + ": unexpected argument '" + word + "'";
        }
        if (!error.empty())
            return false;
    }
    return true;
}

// Reads the words of set, send, active and exit: only a leading --help is
// an option, so values such as "-3" pass through.
bool parse_words(cursor &cur, auctl_request &req, std::string &error)
{
    if (!cur.done() && is_help(cur.peek())) {
        req.help = true;
        return true;
    }
    if (!cur.done() && cur.peek() == "--")
        cur.take();
    while (!cur.done())
        req.words.push_back(cur.take());

    const std::string &cmd = req.command;
    if ((cmd == "active" || cmd == "exit") && !req.words.empty())
        error = cmd + " takes no arguments";
    else if (cmd == "set" && req.words.size() != 2)
        error = "set needs a TAG and a VALUE, e.g. auctl set record(gain) 40";
    else if (cmd == "set" && !auctl_is_settable(req.words[0]))
        error = "set: unknown tag '" + req.words[0] + "' (one of " + auctl_settable_list() + ")";
    else if (cmd == "send" && req.words.empty())
        error = "send needs a command text, e.g. auctl send active";
    return error.empty();
}

}  // namespace

bool auctl_parse_args(const std::vector<std::string> &argv, auctl_request &req,
                      std::string &error)
{
    auctl_parse_group(AUCTL_DEFAULT_GROUP, req.ep.group);
    req.ep.port = AUCTL_DEFAULT_PORT;
    cursor cur{argv};
    if (!parse_globals(cur, req, error))
        return false;
    if (cur.done()) {
        if (!req.help)
            error = "no command given";
        return req.help;
    }
    req.command = cur.take();
    if (req.command == "watch" || req.command == "session")
        return parse_listen_options(cur, req, error);
    if (req.command == "set" || req.command == "send" || req.command == "active" ||
        req.command == "exit")
        return parse_words(cur, req, error);
    error = "unknown command '" + req.command + "'";
    return false;
}

std::string auctl_help(const std::string &command)
{
    if (command == "set")
        return "usage: auctl [GLOBAL OPTIONS] set TAG VALUE\n"
               "\n"
               "Writes VALUE into the daemon's element TAG, one of\n"
               "  record(port)   recording source: microphone, line, ... or + for the next\n"
               "  play(port)     playback port, or + for the next\n"
               "  record(gain)   recording gain, 0 to 100\n"
               "  play(gain)     playback volume, 0 to 100\n"
               "  monitor(gain)  monitor gain (never announced)\n"
               "The daemon answers nothing; watch its announcements with auctl watch.\n";
    if (command == "active")
        return "usage: auctl [GLOBAL OPTIONS] active\n"
               "\n"
               "Tells the daemon that its controller is there. Without one within 20 s of\n"
               "start and then within every 30 s the daemon ends (auctl session sends it\n"
               "every 10 s).\n";
    if (command == "exit")
        return "usage: auctl [GLOBAL OPTIONS] exit\n"
               "\n"
               "Tells the daemon to remove its pid file and end.\n";
    if (command == "send")
        return "usage: auctl [GLOBAL OPTIONS] send TEXT...\n"
               "\n"
               "Sends TEXT (the words joined by spaces) as one raw command text, after the\n"
               "address word \"*/au_ctrl/*\", e.g. auctl send set record(port) +\n";
    if (command == "watch")
        return "usage: auctl [GLOBAL OPTIONS] watch [--json] [--count N] [--timeout S]\n"
               "\n"
               "Prints each announcement of the daemon as it arrives: time, element, value.\n"
               "  --json        one JSON object per line: {\"time\",\"element\",\"value\"}\n"
               "  --count N     end after N announcements\n"
               "  --timeout S   end after S seconds (fractions allowed)\n"
               "Ends with status 0 then, or on Ctrl-C.\n";
    if (command == "session")
        return "usage: auctl [GLOBAL OPTIONS] session [--json] [--grace S]\n"
               "\n"
               "Keeps the daemon alive (\"active\" now and every 10 s), prints its\n"
               "announcements as watch does, and sends each line of standard input as a\n"
               "command text, e.g.\n"
               "  set record(gain) 40\n"
               "  set record(port) +\n"
               "  exit\n"
               "Empty lines and lines starting with # are skipped. At the end of input it\n"
               "waits S seconds (default 1.5) for the last announcements, then ends; Ctrl-C\n"
               "ends it at once.\n";
    return "usage: auctl [--group ADDR] [--port N] COMMAND [ARG...]\n"
           "\n"
           "Controls the nuv_audioctl daemon on this host over its multicast protocol.\n"
           "\n"
           "Commands:\n"
           "  set TAG VALUE   write a port or gain, e.g. set record(gain) 40\n"
           "  active          keep the daemon's watchdog content\n"
           "  exit            end the daemon\n"
           "  send TEXT...    send a raw command text\n"
           "  watch           print announcements as they arrive\n"
           "  session         keep the daemon alive, print announcements, send stdin lines\n"
           "\n"
           "Global options (before the command):\n"
           "  --group ADDR    multicast group (default 225.2.0.1)\n"
           "  --port N        UDP port (default 5010)\n"
           "  --help          this text; auctl COMMAND --help for a command's\n";
}
