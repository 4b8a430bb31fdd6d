// Start-up time, alternating daemon and minimal process start by start.
#include "startup.h"

#include <array>
#include <vector>

#include "child.h"
#include "stats.h"
#include "table.h"
#include "targets.h"

namespace {

// One start of the daemon, timed to its fourth announcement; a start that
// never announces adds no sample (the rows count the missing ones).
void startup_daemon_once(const BenchLink &link, BenchMixer mixer, std::vector<double> &samples)
{
    bench_drain(link, 1);
    const int64_t start = bench_now_ns();
    const pid_t pid = bench_spawn_daemon(mixer);
    const bool up = bench_wait_for_announcements(link, 4, bench_paths.start_timeout_ms);
    const int64_t end = bench_now_ns();
    bench_stop(pid);
    if (up)
        samples.push_back(static_cast<double>(end - start));
}

// One start of the minimal Tcl process, timed to its datagram.
void startup_minimal_once(const BenchLink &link, std::vector<double> &samples)
{
    bench_drain(link, 1);
    const int64_t start = bench_now_ns();
    const pid_t pid = bench_spawn({bench_paths.tcl_minimal, "send"}, {}, "", "");
    const bool up = bench_wait_for_announcements(link, 1, bench_paths.start_timeout_ms);
    const int64_t end = bench_now_ns();
    bench_wait(pid, bench_paths.start_timeout_ms);
    if (up)
        samples.push_back(static_cast<double>(end - start));
}

}  // namespace

// Starts alternate: the daemon on each mixer, then the minimal process.
void bench_measure_startup(const BenchLink &link, const BenchPlan &plan)
{
    std::array<std::vector<double>, BENCH_MIXERS> daemon;
    std::vector<double> minimal;
    for (int i = 0; i < plan.starts; i++) {
        for (BenchMixer mixer : bench_mixers)
            startup_daemon_once(link, mixer, daemon[mixer]);
        startup_minimal_once(link, minimal);
    }
    const std::string figure = bench_format("start-up to the fourth announcement (%d starts)", plan.starts);
    std::array<BenchSummary, BENCH_MIXERS> summaries = {};
    BenchRow failed = {"starts that never announced", {}, bench_format("%zu", plan.starts - minimal.size()), {}, "0"};
    for (BenchMixer mixer : bench_mixers) {
        summaries[mixer] = bench_summarise(daemon[mixer]);
        failed.daemon[mixer] = bench_format("%zu", plan.starts - daemon[mixer].size());
    }
    bench_table_add_timings(figure, summaries, bench_summarise(minimal), "≤ 1.3", "");
    bench_table_add(failed);
}
