// Command-to-announcement latency.
//
// Each command sets play(gain), alternating between two levels so that
// every command changes the mixer, and is timed from its send to the
// arrival of the announcement with the same value. A stale announcement of
// the other level (the daemon's publisher repeats a change a second later)
// is skipped, and cannot be mistaken: it never carries the level just sent.
#include "latency.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "child.h"
#include "stats.h"
#include "table.h"
#include "targets.h"

namespace {

constexpr int LOST_AFTER_MS = 1000;

// What one program's runs gave.
struct LatencySamples {
    std::vector<double> back_to_back;  // nanoseconds per command
    std::vector<double> gapped;
    int lost = 0;                      // commands never announced
};

// Times one command; false when its announcement never came.
bool latency_time_one(const BenchLink &link, int level, std::vector<double> &samples)
{
    char command[64];
    char announcement[64];
    std::snprintf(command, sizeof command, "set play(gain) %d", level);
    std::snprintf(announcement, sizeof announcement, "%splay(gain) %d", "*/au_ctrl/* ", level);
    const int64_t start = bench_now_ns();
    bench_command(link, command);
    if (!bench_wait_for(link, announcement, LOST_AFTER_MS))
        return false;
    samples.push_back(static_cast<double>(bench_now_ns() - start));
    return true;
}

void latency_sleep_until(int64_t ns)
{
    const timespec when = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
    }
}

}  // namespace

int bench_time_commands(const BenchLink &link, int count, int gap_ms, std::vector<double> &samples)
{
    int lost = 0;
    int64_t next = bench_now_ns();
    for (int i = 0; i < count; i++) {
        bench_keep_alive(link);
        if (gap_ms > 0) {
            latency_sleep_until(next);
            next += int64_t{gap_ms} * 1000000;
        }
        if (!latency_time_one(link, 40 + i % 2, samples))
            lost++;
    }
    return lost;
}

namespace {

// One round of one program: started fresh, both kinds of run, stopped.
void latency_round(const BenchLink &link, const BenchPlan &plan, bool daemon, LatencySamples &samples)
{
    const pid_t pid = daemon ? bench_start_daemon(link) : bench_start_echo(link);
    samples.lost += bench_time_commands(link, plan.back_to_back / plan.rounds, 0, samples.back_to_back);
    samples.lost += bench_time_commands(link, plan.gapped / plan.rounds, plan.gap_ms, samples.gapped);
    bench_stop(pid);
}

void latency_add_rows(const char *kind, int count, std::vector<double> &daemon, std::vector<double> &echo,
                      const char *median_target, const char *p99_target)
{
    const BenchSummary d = bench_summarise(daemon);
    const BenchSummary e = bench_summarise(echo);
    const std::string figure = bench_format("command → announcement, %s (%d)", kind, count);
    bench_table_add({figure + ", median", bench_format_ns(d.median), bench_format_ns(e.median),
                     bench_format_ratio(d.median, e.median), median_target});
    bench_table_add({figure + ", p99", bench_format_ns(d.p99), bench_format_ns(e.p99),
                     bench_format_ratio(d.p99, e.p99), p99_target});
}

}  // namespace

// Rounds alternate the order (echo first, then daemon first) so that a
// drift of the machine's load over the run weighs on both alike.
double bench_measure_latency(const BenchLink &link, const BenchPlan &plan)
{
    LatencySamples daemon;
    LatencySamples echo;
    for (int round = 0; round < plan.rounds; round++) {
        const bool daemon_first = round % 2 == 1;
        latency_round(link, plan, daemon_first, daemon_first ? daemon : echo);
        latency_round(link, plan, !daemon_first, daemon_first ? echo : daemon);
    }
    const double median = bench_summarise(daemon.back_to_back).median;
    latency_add_rows("back to back", plan.back_to_back, daemon.back_to_back, echo.back_to_back, "≤ 1.3", "≤ 1.5");
    const std::string gapped = bench_format("%d ms gaps", plan.gap_ms);
    latency_add_rows(gapped.c_str(), plan.gapped, daemon.gapped, echo.gapped, "", "");
    bench_table_add({"commands never announced (of all timed)", bench_format("%d", daemon.lost),
                     bench_format("%d", echo.lost), "", "0"});
    return median;
}
