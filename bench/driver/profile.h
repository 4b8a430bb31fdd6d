// A callgrind profile of the daemon's per-command path.
#pragma once

#include <string>

#include "link.h"

// Runs the daemon under callgrind with instrumentation off through its
// start-up, switches it on, sends count commands back to back and stops
// the daemon; callgrind writes its profile to out_path. False when the
// daemon or callgrind_control did not cooperate.
bool bench_profile(const BenchLink &link, int count, const std::string &out_path);
