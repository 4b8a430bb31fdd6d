// The programs a run measures: the daemon on the simulated mixer, the bare
// echo and the minimal Tcl process, and where their files are.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "link.h"

// Where the programs and the run's files are.
struct BenchPaths {
    std::string daemon;                       // the nuv_audioctl binary
    std::string echo;                         // bench_echo
    std::string tcl_minimal;                  // bench_tcl_minimal
    std::string mixer_probe;                  // bench_mixer_probe
    std::string sim_library;                  // the simulated mixer, preloaded into the daemon
    std::string alsa_plugin;                  // the simulated ALSA card's plugin: the daemon runs on
                                              // that card (/dev/mixer absent) when set, else on the OSS one
    std::string work_dir;                     // the run's temporary folder: mixer state, output
    std::vector<std::string> daemon_prefix;   // a tool that runs the daemon (valgrind), or none
    int start_timeout_ms;                     // how long a start may take
};

extern BenchPaths bench_paths;

// "LD_PRELOAD=..." and "NUV_MIXER_SIM=..." for the run's simulated mixer;
// on the ALSA card also HOME (its .asoundrc), NUV_ALSA_SIM and NUV_AUDIOCTL_ALSA.
std::vector<std::string> bench_sim_env();

// Starts the daemon and returns at once.
pid_t bench_spawn_daemon();

// Starts the daemon, waits for its four start-up announcements and tells
// it the controller is there.
pid_t bench_start_daemon(const BenchLink &link);

// Starts the bare echo and waits until it answers.
pid_t bench_start_echo(const BenchLink &link);

// Starts the minimal Tcl process with its one-second timer.
pid_t bench_start_tcl_timer();

// The daemon's standard error so far, for a report of what went wrong.
std::string bench_daemon_stderr();
