// Idle cost: the daemon against the minimal Tcl timer process.
#pragma once

#include "link.h"
#include "plan.h"

// Runs the daemon on each mixer through an idle window of its own, the
// minimal Tcl process throughout; adds the rows for CPU time, context
// switches, memory and threads.
void bench_measure_idle(const BenchLink &link, const BenchPlan &plan);
