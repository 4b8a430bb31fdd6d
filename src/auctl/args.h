// auctl's command line: global options, a subcommand and its arguments.
//
//   auctl [--group ADDR] [--port N] COMMAND [ARG...]
//
// The global options come before the command, so that a value such as
// "-3" after "set" is never taken for an option.
#pragma once

#include <string>
#include <vector>

#include "socket.h"

// What the command line asks for.
struct auctl_request {
    auctl_endpoint ep{};             // group and port of the daemon
    std::string command;             // "set", "watch", ...; empty with --help alone
    std::vector<std::string> words;  // the command's positional arguments
    bool help = false;               // --help given: print the help of COMMAND
    bool json = false;               // watch, session: JSON lines
    long count = 0;                  // watch: end after this many announcements; 0: no limit
    double timeout = 0;              // watch: end after this many seconds; 0: no limit
    double grace = 1.5;              // session: seconds to wait after end of input
};

// Parses ARGV into REQ. False with ERROR set for a usage error.
bool auctl_parse_args(const std::vector<std::string> &argv, auctl_request &req,
                      std::string &error);

// The help text of COMMAND, or the overview for an empty one.
std::string auctl_help(const std::string &command);
