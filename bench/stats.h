// Sample sets of the benchmarks: medians and 99th percentiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Summary of a set of durations or counts.
struct BenchSummary {
    double median;  // nearest-rank 50th percentile
    double p99;     // nearest-rank 99th percentile
    size_t count;   // samples summarised
};

// Summarises the samples (reordering them); all zero for an empty set.
BenchSummary bench_summarise(std::vector<double> &samples);

// Monotonic time in nanoseconds.
int64_t bench_now_ns();
