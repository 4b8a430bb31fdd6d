// Idle cost over the idle window, from /proc.
//
// Both processes run at the same time, so that whatever else the machine
// does weighs on both alike. The daemon hears one "active" every ten
// seconds, which its watchdog needs; nothing else is sent.
#include "idle.h"

#include <ctime>

#include "child.h"
#include "proc_stats.h"
#include "stats.h"
#include "table.h"
#include "targets.h"

namespace {

constexpr int SETTLE_MS = 1500;  // start-up work out of the way before the window opens

// Waits, keeping the daemon alive, for the given time.
void idle_wait(const BenchLink &link, int64_t ns)
{
    const int64_t end = bench_now_ns() + ns;
    while (bench_now_ns() < end) {
        bench_keep_alive(link);
        const timespec slice = {0, 100000000};
        nanosleep(&slice, nullptr);
    }
}

// A count per minute from a count over the window.
double idle_per_minute(int64_t count, int64_t window_ns)
{
    return static_cast<double>(count) * 60e9 / static_cast<double>(window_ns);
}

void idle_add_memory_rows(const BenchMemory &daemon, const BenchMemory &minimal)
{
    bench_table_add({"resident memory", bench_format("%lld KiB", static_cast<long long>(daemon.resident_kib)),
                     bench_format("%lld KiB", static_cast<long long>(minimal.resident_kib)),
                     bench_format_ratio(static_cast<double>(daemon.resident_kib), static_cast<double>(minimal.resident_kib)),
                     "≤ 1.2"});
    bench_table_add({"private memory", bench_format("%lld KiB", static_cast<long long>(daemon.private_kib)),
                     bench_format("%lld KiB", static_cast<long long>(minimal.private_kib)),
                     bench_format_ratio(static_cast<double>(daemon.private_kib), static_cast<double>(minimal.private_kib)),
                     ""});
    bench_table_add({"threads", bench_format("%lld", static_cast<long long>(daemon.threads)),
                     bench_format("%lld", static_cast<long long>(minimal.threads)), "", ""});
}

}  // namespace

void bench_measure_idle(const BenchLink &link, const BenchPlan &plan)
{
    const pid_t daemon = bench_start_daemon(link);
    const pid_t minimal = bench_start_tcl_timer();
    idle_wait(link, int64_t{SETTLE_MS} * 1000000);
    const BenchUsage daemon_before = bench_usage(daemon);
    const BenchUsage minimal_before = bench_usage(minimal);
    const int64_t start = bench_now_ns();
    idle_wait(link, int64_t{plan.idle_seconds} * 1000000000);
    const BenchUsage daemon_after = bench_usage(daemon);
    const BenchUsage minimal_after = bench_usage(minimal);
    const int64_t window = bench_now_ns() - start;
    const BenchMemory daemon_memory = bench_memory(daemon);
    const BenchMemory minimal_memory = bench_memory(minimal);
    bench_stop(daemon);
    bench_stop(minimal);

    const double daemon_cpu = idle_per_minute(daemon_after.cpu_ns - daemon_before.cpu_ns, window);
    const double minimal_cpu = idle_per_minute(minimal_after.cpu_ns - minimal_before.cpu_ns, window);
    const double daemon_switches = idle_per_minute(daemon_after.switches - daemon_before.switches, window);
    const double minimal_switches = idle_per_minute(minimal_after.switches - minimal_before.switches, window);
    bench_table_add({bench_format("idle CPU time per minute (%d s window)", plan.idle_seconds),
                     bench_format_ns(daemon_cpu), bench_format_ns(minimal_cpu),
                     bench_format_ratio(daemon_cpu, minimal_cpu), "≤ 1.2"});
    bench_table_add({"idle context switches per minute", bench_format("%.0f", daemon_switches),
                     bench_format("%.0f", minimal_switches), bench_format_ratio(daemon_switches, minimal_switches),
                     ""});
    idle_add_memory_rows(daemon_memory, minimal_memory);
}
