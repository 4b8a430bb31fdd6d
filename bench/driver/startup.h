// Start-up time: the daemon against the minimal Tcl process.
#pragma once

#include "link.h"
#include "plan.h"

// Times from the start of the program to the daemon's fourth start-up
// announcement, and to the minimal Tcl process's one datagram; adds the rows.
void bench_measure_startup(const BenchLink &link, const BenchPlan &plan);
