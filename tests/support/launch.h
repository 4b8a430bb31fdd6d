// Starting a child process for a test or a benchmark: one way for all of
// them, so that the environment, the standard streams and the process group
// are handled alike.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// What a child is started with.
struct launch_options {
    std::vector<std::string> argv;  // argv[0] is a path, or a name looked up in PATH
    std::vector<std::string> env;   // changes to this process's environment: "NAME=value" replaces NAME, "NAME" drops it
    int fds[3] = {-1, -1, -1};      // descriptors that become the child's 0, 1 and 2; -1: the parent's
    bool own_group = false;         // a process group of its own, so that all it started can be killed
    bool no_core = false;           // no core file when it crashes (a test that aborts it on purpose)
};

// This process's environment with the changes applied, as "NAME=value" entries.
std::vector<std::string> launch_environment(const std::vector<std::string> &changes);

// Starts the child, with no descriptor of this process but the three given
// (or inherited) ones; its pid, or -1 with errno set when it could not be
// made. A program that cannot be executed ends the child with status 127.
pid_t launch_child(const launch_options &options);
