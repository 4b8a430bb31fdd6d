// The result table: one row per figure, printed as a Markdown table.
#pragma once

#include <cstdio>
#include <string>

#include "stats.h"

// One figure of the daemon against its baseline.
struct BenchRow {
    std::string figure;    // what was measured
    std::string daemon;    // the daemon's value
    std::string baseline;  // the baseline's value, measured in the same run
    std::string ratio;     // daemon / baseline, or how the two compare
    std::string target;    // what the daemon should reach
};

void bench_table_add(const BenchRow &row);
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
