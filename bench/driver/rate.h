// Sustained command rate: the daemon against the bare socket pair.
#pragma once

#include "link.h"
#include "plan.h"

// Finds the highest loss-free rate of "set" commands the daemon announces
// in full, and the highest loss-free one-way rate of a bare socket pair
// with the daemon's buffers; adds the rows.
void bench_measure_rate(const BenchLink &link, const BenchPlan &plan);
