// MPD as a peer: another daemon that changes a mixer on a client's command
// and tells its other clients, measured as the daemon is. Optional: used
// only where the mpd binary is installed.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A running MPD and the driver's two connections to it.
struct BenchMpd {
    pid_t pid = -1;
    int command = -1;  // sends "setvol N"
    int idle = -1;     // waits in "idle mixer" for "changed: mixer"
};

// The mpd binary on PATH, or "" when it is not installed.
std::string bench_mpd_find();

// "Music Player Daemon 0.23.12 (0.23.12)" or the like: the first line of `mpd --version`.
std::string bench_mpd_version(const std::string &mpd);

// Starts MPD on a configuration of its own in the run's folder (an empty
// music folder, a null output with the software mixer, 127.0.0.1 on a free
// port, no state file), in the foreground, and opens both connections;
// exits the driver when it does not come up.
BenchMpd bench_mpd_start();

// Times count round trips, each "setvol N" (N alternating 40 and 41) to
// "changed: mixer" on the idle connection; returns how many never came.
int bench_mpd_time_commands(const BenchMpd &mpd, int count, std::vector<double> &samples);

// Closes the connections and ends MPD by its pid.
void bench_mpd_stop(BenchMpd &mpd);
