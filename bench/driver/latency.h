// Command to announcement: the daemon against the bare echo (and MPD).
#pragma once

#include <vector>

#include "link.h"
#include "plan.h"

// Times count commands on whatever answers them, each gap_ms after the
// previous one was sent (0: at once); returns how many were never announced.
int bench_time_commands(const BenchLink &link, int count, int gap_ms, std::vector<double> &samples);

// Times "set play(gain) N" commands, back to back and with gaps, on the
// echo and on the daemon on each mixer in rounds, with MPD's setvol beside
// them where mpd is installed; adds the rows and returns
// the daemon's back-to-back median on the OSS mixer in nanoseconds (0 when
// it was not measured).
double bench_measure_latency(const BenchLink &link, const BenchPlan &plan);
