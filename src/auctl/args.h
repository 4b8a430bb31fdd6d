// auctl's command line: global options, a command and its arguments.
//
//   auctl [--group ADDR] [--port N] [--timeout S] [--no-wait] [-q] [--json] [-n]
//         [--] [COMMAND [ARG...]]
//
// Without a command, auctl shows the status, as other mixer programs do.
// Commands name elements with plain words (auctl record gain 40), so that
// nothing needs quoting in a POSIX shell; "set TAG VALUE" and "send TEXT"
// remain for the protocol's own words.
#pragma once

#include <string>
#include <vector>

#include "link.h"
#include "socket.h"

// What the command line asks for.
struct AuctlRequest {
    AuctlEndpoint ep{};             // group and port of the daemon
    std::string command;             // "set", "get", "send", "active", "exit" (also for
                                     // "stop"), "status", "watch", "session", "top";
                                     // empty with --help alone
    std::string topic;               // the command word as typed, for --help
    std::vector<std::string> words;  // set: tag, checked value as sent, value as typed;
                                     // get: tag; send: the text
    bool help = false;               // --help given: print the help of TOPIC
    bool version = false;            // --version given
    bool json = false;               // status, watch, session: JSON
    bool all = false;                // watch, session, top: every announcement, not changes only
    bool value_only = false;         // -n: status, get and changes print bare values
    bool no_wait = false;            // send without waiting for the daemon's answer
    bool quiet = false;              // -q: print nothing when a change took
    bool relative = false;           // set: add the signed value to the gain ("+5", "-10")
    std::string note;                // set: said before sending (a value taken as 100)
    double answer_timeout = AUCTL_DEFAULT_ANSWER_TIMEOUT;  // seconds to wait for the daemon
    long count = 0;                  // watch: end after this many announcements; 0: no limit
    double timeout = 0;              // watch: end after this many seconds; 0: no limit
    double grace = 1.5;              // session: seconds to wait after end of input
};

// Parses ARGV into REQ. False with ERROR set for a usage error.
bool auctl_parse_args(const std::vector<std::string> &argv, AuctlRequest &req,
                      std::string &error);

// Reads the words of one element command ("record" "gain" "40") into REQ,
// as the command line and a session's input lines share them. False with
// ERROR set when they are not one.
bool auctl_parse_element_words(const std::vector<std::string> &words, AuctlRequest &req,
                               std::string &error);

// The help text of a command word, or the overview for an empty one.
std::string auctl_help(const std::string &topic);

// What "help" (or "?") prints in a session: the lines it takes.
std::string auctl_session_words();

// What --version prints.
std::string auctl_version_text();
