// How much a run measures: the full run or the quick smoke run.
#pragma once

// Sizes of one run's measurements.
struct BenchPlan {
    int rounds;            // latency runs alternate daemon and echo this many times
    int back_to_back;      // commands timed back to back, all rounds together
    int gapped;            // commands timed with a gap before each, all rounds together
    int gap_ms;            // that gap
    double probe_seconds;  // length of the short trials that find a rate's neighbourhood
    double trial_seconds;  // length of the trials that decide a rate
    int idle_seconds;      // the idle window
    int starts;            // start-ups timed per program
    int mixer_rounds;      // simulated mixer commands timed
    int changes;           // another program's changes timed per mixer
};

constexpr BenchPlan BENCH_FULL_PLAN = {4, 10000, 3000, 10, 0.5, 5.0, 60, 50, 5000, 40};
constexpr BenchPlan BENCH_QUICK_PLAN = {2, 400, 100, 10, 0.1, 0.3, 3, 5, 200, 4};
