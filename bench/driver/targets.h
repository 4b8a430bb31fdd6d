// The programs a run measures: the daemon on the simulated OSS mixer and on
// the simulated ALSA card, the bare echo and the minimal Tcl process, and
// where their files are.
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
    std::string alsa_plugin;                  // the simulated ALSA card's plugin
    std::string mpd;                          // the mpd binary, a peer measured beside the daemon, or "" (skipped)
    std::string work_dir;                     // the run's temporary folder: mixer state, output
    std::vector<std::string> daemon_prefix;   // a tool that runs the daemon (valgrind), or none
    int start_timeout_ms;                     // how long a start may take
};

extern BenchPaths bench_paths;

// The mixers the daemon can run on: each figure of the daemon has a column per mixer.
enum BenchMixer { BENCH_OSS = 0, BENCH_ALSA = 1, BENCH_MIXERS = 2 };

// The mixers this run measures, in the order of the columns.
extern std::vector<BenchMixer> bench_mixers;

// "OSS mixer", "ALSA card".
const char *bench_mixer_name(BenchMixer mixer);

// The state file of the run's simulated mixer or card.
std::string bench_mixer_state(BenchMixer mixer);

// "LD_PRELOAD=..." and "NUV_MIXER_SIM=..." for the run's simulated mixer;
// on the ALSA card also HOME (its .asoundrc), NUV_ALSA_SIM and
// NUV_AUDIOCTL_ALSA, and an OSS mixer that does not open.
std::vector<std::string> bench_sim_env(BenchMixer mixer);

// Starts the daemon on a mixer and returns at once.
pid_t bench_spawn_daemon(BenchMixer mixer);

// Starts the daemon on a mixer, waits for its four start-up announcements
// and tells it the controller is there.
pid_t bench_start_daemon(const BenchLink &link, BenchMixer mixer);

// Starts the bare echo and waits until it answers.
pid_t bench_start_echo(const BenchLink &link);

// Starts the minimal Tcl process with its one-second timer.
pid_t bench_start_tcl_timer();

// The daemon's standard error so far, for a report of what went wrong.
std::string bench_daemon_stderr();
