// Medians and percentiles by nearest rank.
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

// The sample at percentile p of a sorted set, by nearest rank.
double bench_rank(const std::vector<double> &sorted, double p)
{
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    rank = std::clamp<size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

}  // namespace

BenchSummary bench_summarise(std::vector<double> &samples)
{
    if (samples.empty())
        return {0, 0, 0};
    std::sort(samples.begin(), samples.end());
    return {bench_rank(samples, 50), bench_rank(samples, 99), samples.size()};
}

int64_t bench_now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
