// Another program's change to announcement, on each mixer.
#pragma once

#include "link.h"
#include "plan.h"

// Changes the playback level in the simulated device's state, as another
// mixer program would, and times until the daemon on each mixer announces
// it; adds the rows.
void bench_measure_change(const BenchLink &link, const BenchPlan &plan);
