// Runs another program to its end, the way a second mixer program or a
// shell would, and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct program_result {
    int status;          // wait status (exit 127: not executable), or -1 when no process could be made
    std::string output;  // standard output
};

// Runs argv[0] (searched in PATH) with this process's environment, less any
// NUV_MIXER_SIM* entries, with extra_env ("NAME=value") in place of inherited
// entries of the same names.
program_result program_run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env = {});

// Whether a program is found in PATH.
bool program_installed(const std::string &name);
