// Parsing auctl's command line.
#include "args.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nuv_version.h"
#include "datagram.h"
#include "values.h"

namespace {

// Walks the words of the command line one at a time.
struct Cursor {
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
bool option_value(Cursor &cur, const std::string &word, const std::string &name,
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

// The options that say how to wait for the daemon's answer and what to
// print of it: --timeout S, --no-wait and -q. Returns false when WORD is
// none of them.
bool wait_option(Cursor &cur, const std::string &word, AuctlRequest &req, std::string &error)
{
    std::string value;
    if (word == "--no-wait") {
        req.no_wait = true;
        return true;
    }
    if (word == "-q" || word == "--quiet") {
        req.quiet = true;
        return true;
    }
    if (!option_value(cur, word, "--timeout", value, error))
        return false;
    if (error.empty() && !parse_seconds(value, req.answer_timeout))
        error = "--timeout needs a positive number of seconds, not '" + value + "'";
    return true;
}

// Reads the options before the command; "--" ends them.
bool parse_globals(Cursor &cur, AuctlRequest &req, std::string &error)
{
    while (!cur.done() && cur.peek().compare(0, 1, "-") == 0) {
        const std::string word = cur.take();
        std::string value;
        if (word == "--") {
            break;
        } else if (is_help(word)) {
            req.help = true;
        } else if (word == "--version" || word == "-V") {
            req.version = true;
        } else if (word == "--json") {
            req.json = true;
        } else if (word == "-n" || word == "--value") {
            req.value_only = true;
        } else if (wait_option(cur, word, req, error)) {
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
bool parse_listen_options(Cursor &cur, AuctlRequest &req, std::string &error)
{
    const bool is_watch = req.command == "watch";
    while (!cur.done()) {
        const std::string word = cur.take();
        std::string value;
        if (is_help(word)) {
            req.help = true;
        } else if (word == "--json") {
            req.json = true;
        } else if (word == "--all") {
            req.all = true;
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

// Splits the rest of the command line into options and plain words. The
// options are --help, the wait options and -n where WAITS, and the option
// EXTRA where one is named (--json for status, --all for top); "--" makes
// every word after it a plain one. Other options begin with "--", so a
// word such as "-10" stays a plain word (a relative change).
bool split_options(Cursor &cur, AuctlRequest &req, bool waits, const char *extra,
                   std::vector<std::string> &plain, std::string &error)
{
    while (!cur.done()) {
        const std::string word = cur.take();
        if (word == "--") {
            while (!cur.done())
                plain.push_back(cur.take());
        } else if (is_help(word))
            req.help = true;
        else if (waits && wait_option(cur, word, req, error)) {
        } else if (waits && (word == "-n" || word == "--value"))
            req.value_only = true;
        else if (extra && word == extra)
            (word == "--json" ? req.json : req.all) = true;
        else if (word.compare(0, 2, "--") == 0)
            error = req.topic + ": unknown option '" + word + "'";
        else
            plain.push_back(word);
        if (!error.empty())
            return false;
    }
    return true;
}

// Takes VALUE for ELEMENT into REQ as a set: checked and normalised, or,
// for a gain, a relative change ("+5", "-10%").
bool take_value(const AuctlElement &element, const std::string &value, AuctlRequest &req,
                std::string &error)
{
    AuctlValue checked;
    if (!auctl_check_value(element, value, checked, error))
        return false;
    if (checked.relative && !element.announced) {
        error = auctl_element_name(element) + " cannot change by " + value +
                ": the daemon never announces it, so its value is not known";
        return false;
    }
    req.command = "set";
    req.relative = checked.relative;
    req.note = checked.note;
    req.words = {element.tag, checked.text, value};
    return true;
}

// set TAG VALUE: the protocol's tag, the value checked as for the element.
bool parse_set(const std::vector<std::string> &plain, AuctlRequest &req, std::string &error)
{
    if (plain.size() != 2) {
        error = "set needs a TAG and a VALUE, e.g. auctl set 'record(gain)' 40 "
                "(or auctl record gain 40)";
        return false;
    }
    const AuctlElement *element = auctl_find_tag(plain[0]);
    if (!element) {
        error = "set: unknown tag '" + plain[0] + "' (one of " + auctl_settable_list() + ")";
        return false;
    }
    return take_value(*element, plain[1], req, error);
}

// Reads the words of set, send, active, exit and status.
bool parse_command_words(Cursor &cur, AuctlRequest &req, std::string &error)
{
    const std::string &cmd = req.command;
    if (cmd == "send") {  // raw: only a leading --help is an option
        if (!cur.done() && is_help(cur.peek())) {
            req.help = true;
            return true;
        }
        if (!cur.done() && cur.peek() == "--")
            cur.take();
        while (!cur.done())
            req.words.push_back(cur.take());
        if (req.words.empty() && !req.help)
            error = "send needs a command text, e.g. auctl send active";
        return error.empty();
    }
    std::vector<std::string> plain;
    if (!split_options(cur, req, true, cmd == "status" ? "--json" : nullptr, plain, error) ||
        req.help)
        return error.empty();
    if (cmd == "set")
        return parse_set(plain, req, error);
    if (!plain.empty())
        error = req.topic + " takes no arguments";
    return error.empty();
}

}  // namespace

bool auctl_parse_element_words(const std::vector<std::string> &words, AuctlRequest &req,
                               std::string &error)
{
    const std::string &subject = words.empty() ? std::string() : words[0];
    if (words.size() < 2) {
        error = subject + " needs gain or port, e.g. auctl " + subject +
                (subject == "monitor" ? " gain 10" : " gain 40");
        return false;
    }
    const AuctlElement *element = auctl_find_element(subject, words[1]);
    if (!element) {
        error = subject == "monitor" ? "monitor has a gain only, e.g. auctl monitor gain 10"
                                     : subject + ": unknown element '" + words[1] +
                                           "' (gain or port)";
        return false;
    }
    if (words.size() > 3) {
        error = auctl_element_name(*element) + " takes one value, not '" + words[3] + "'";
        return false;
    }
    if (words.size() == 2) {
        if (!element->announced) {
            error = "monitor gain needs a value: the daemon never announces it, so it cannot "
                    "be shown";
            return false;
        }
        req.command = "get";
        req.words = {element->tag};
        return true;
    }
    return take_value(*element, words[2], req, error);
}

namespace {

// The whole command line, before the checks across options and values.
bool parse_all(const std::vector<std::string> &argv, AuctlRequest &req, std::string &error)
{
    auctl_parse_group(AUCTL_DEFAULT_GROUP, req.ep.group);
    req.ep.port = AUCTL_DEFAULT_PORT;
    Cursor cur{argv};
    if (!parse_globals(cur, req, error))
        return false;
    if (req.version)
        return true;
    if (cur.done()) {  // as other mixer programs do: show the state
        if (!req.help)
            req.command = req.topic = "status";
        return true;
    }
    req.command = req.topic = cur.take();
    const std::string &cmd = req.topic;
    if (cmd == "watch" || cmd == "session")
        return parse_listen_options(cur, req, error);
    if (cmd == "stop")  // the word that says what it does; "exit" is the protocol's
        req.command = "exit";
    if (cmd == "set" || cmd == "send" || cmd == "active" || cmd == "exit" || cmd == "stop" ||
        cmd == "status")
        return parse_command_words(cur, req, error);
    if (cmd == "top") {
        std::vector<std::string> plain;
        if (split_options(cur, req, false, "--all", plain, error) && !plain.empty())
            error = "top takes no arguments";
        return error.empty();
    }
    if (cmd == "record" || cmd == "play" || cmd == "monitor") {
        std::vector<std::string> plain{cmd};
        if (!split_options(cur, req, true, nullptr, plain, error))
            return false;
        return req.help || auctl_parse_element_words(plain, req, error);
    }
    error = "unknown command '" + cmd + "'";
    return false;
}

}  // namespace

namespace {

// The options before the command that only some commands take.
bool check_output_options(const AuctlRequest &req, std::string &error)
{
    const std::string &cmd = req.command;
    if (req.json && req.value_only)
        error = "--json and -n (--value) do not go together";
    else if (req.json && cmd != "status" && cmd != "watch" && cmd != "session")
        error = "--json goes with status, watch or session, not with " + req.topic;
    else if (req.value_only && cmd != "status" && cmd != "get" && cmd != "set")
        error = "-n (--value) goes with status or an element (auctl -n play gain), not with " +
                req.topic;
    return error.empty();
}

}  // namespace

bool auctl_parse_args(const std::vector<std::string> &argv, AuctlRequest &req,
                      std::string &error)
{
    if (!parse_all(argv, req, error))
        return false;
    return req.help || req.version || check_output_options(req, error);
}

std::string auctl_version_text()
{
    return "auctl (nuv_audioctl) " NUV_VERSION "\n";
}
