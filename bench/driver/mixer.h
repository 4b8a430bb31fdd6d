// The simulated mixer's own cost, so that it is known not to dominate.
#pragma once

#include "plan.h"

// Times the simulator's requests in a process of their own; adds the rows,
// with the share of a command that the mixer requests take against the
// daemon's median command time (nanoseconds).
void bench_measure_mixer(const BenchPlan &plan, double daemon_command_ns);
