// Start-up time, alternating daemon and minimal process start by start.
#include "startup.h"

#include <vector>

#include "child.h"
#include "stats.h"
#include "table.h"
#include "targets.h"

namespace {

// One start of the daemon, timed to its fourth announcement.
bool startup_daemon_once(const BenchLink &link, std::vector<double> &samples)
{
    bench_drain(link, 1);
    const int64_t start = bench_now_ns();
    const pid_t pid = bench_spawn_daemon();
    const bool up = bench_wait_for_announcements(link, 4, bench_paths.start_timeout_ms);
    const int64_t end = bench_now_ns();
    bench_stop(pid);
    if (up)
        samples.push_back(static_cast<double>(end - start));
    return up;
}

// One start of the minimal Tcl process, timed to its datagram.
bool startup_minimal_once(const BenchLink &link, std::vector<double> &samples)
{
    bench_drain(link, 1);
    const int64_t start = bench_now_ns();
    const pid_t pid = bench_spawn({bench_paths.tcl_minimal, "send"}, {}, "", "");
    const bool up = bench_wait_for_announcements(link, 1, bench_paths.start_timeout_ms);
    const int64_t end = bench_now_ns();
    bench_wait(pid, bench_paths.start_timeout_ms);
    if (up)
        samples.push_back(static_cast<double>(end - start));
    return up;
}

}  // namespace

void bench_measure_startup(const BenchLink &link, const BenchPlan &plan)
{
    std::vector<double> daemon;
    std::vector<double> minimal;
    int failed = 0;
    for (int i = 0; i < plan.starts; i++) {
        failed += startup_daemon_once(link, daemon) ? 0 : 1;
        failed += startup_minimal_once(link, minimal) ? 0 : 1;
    }
    const BenchSummary d = bench_summarise(daemon);
    const BenchSummary m = bench_summarise(minimal);
    const std::string figure = bench_format("start-up to the fourth announcement (%d starts)", plan.starts);
    bench_table_add({figure + ", median", bench_format_ns(d.median), bench_format_ns(m.median),
                     bench_format_ratio(d.median, m.median), "≤ 1.3"});
    bench_table_add({figure + ", p99", bench_format_ns(d.p99), bench_format_ns(m.p99),
                     bench_format_ratio(d.p99, m.p99), ""});
    if (failed > 0)
        bench_table_add({"starts that never announced", bench_format("%d", failed), "", "", "0"});
}
