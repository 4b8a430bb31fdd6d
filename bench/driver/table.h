// The result table: one row per figure, a column of the daemon's values and
// one of its ratios per mixer, printed as a Markdown table.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "stats.h"
#include "targets.h"

// One text per mixer, by BenchMixer; "" where a mixer was not measured.
using BenchCells = std::array<std::string, BENCH_MIXERS>;

// One figure of the daemon on each mixer against its baseline.
struct BenchRow {
    std::string figure;    // what was measured
    BenchCells daemon;     // the daemon's value on each mixer
    std::string baseline;  // the baseline's value, measured in the same run
    BenchCells ratio;      // daemon / baseline, or how the two compare
    std::string target;    // what the daemon should reach
};

void bench_table_add(const BenchRow &row);

// Adds two rows, "FIGURE, median" and "FIGURE, p99", of the daemon's
// timings on each mixer against the baseline's.
void bench_table_add_timings(const std::string &figure, const std::array<BenchSummary, BENCH_MIXERS> &daemon,
                             const BenchSummary &baseline, const char *median_target, const char *p99_target);
void bench_table_print(std::FILE *out);

// "41.2 µs" and the like, for a duration in nanoseconds.
std::string bench_format_ns(double ns);
// "median 41.2 µs, p99 80.3 µs".
std::string bench_format_summary(const BenchSummary &summary);
// A ratio with two decimals, "-" when the baseline is 0.
std::string bench_format_ratio(double value, double baseline);
// With --verbose, a line on standard error about each step (trials, rounds).
extern bool bench_verbose;
void bench_note(const char *format, ...) __attribute__((format(printf, 1, 2)));

// printf into a string.
std::string bench_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
