// Idle cost over the idle window, from /proc.
//
// Both processes run at the same time, so that whatever else the machine
// does weighs on both alike. The daemon hears one "active" every ten
// seconds, which its watchdog needs; nothing else is sent.
#include "idle.h"

#include <array>
#include <ctime>
#include <string>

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

// What one daemon cost over its window.
struct IdleFigures {
    double cpu_ns = 0;   // CPU time per minute
    double switches = 0;  // context switches per minute
    BenchMemory memory = {0, 0, 0};
};

// The daemon on one mixer through its own idle window. The minimal
// process's memory is read beside the daemon's, while both run: a library
// page that only one running process maps counts as its private memory.
IdleFigures idle_daemon(const BenchLink &link, const BenchPlan &plan, BenchMixer mixer, pid_t minimal,
                        BenchMemory &minimal_memory)
{
    const pid_t daemon = bench_start_daemon(link, mixer);
    idle_wait(link, int64_t{SETTLE_MS} * 1000000);
    const BenchUsage before = bench_usage(daemon);
    const int64_t start = bench_now_ns();
    idle_wait(link, int64_t{plan.idle_seconds} * 1000000000);
    const BenchUsage after = bench_usage(daemon);
    const int64_t window = bench_now_ns() - start;
    IdleFigures figures;
    figures.memory = bench_memory(daemon);
    minimal_memory = bench_memory(minimal);
    bench_stop(daemon);
    figures.cpu_ns = idle_per_minute(after.cpu_ns - before.cpu_ns, window);
    figures.switches = idle_per_minute(after.switches - before.switches, window);
    return figures;
}

// A row of a count per mixer and its baseline.
BenchRow idle_row(const std::string &figure, const std::array<IdleFigures, BENCH_MIXERS> &daemon,
                  double IdleFigures::*field, double minimal, std::string (*format)(double), const char *target)
{
    BenchRow row = {figure, {}, format(minimal), {}, target};
    for (BenchMixer mixer : bench_mixers) {
        row.daemon[mixer] = format(daemon[mixer].*field);
        row.ratio[mixer] = bench_format_ratio(daemon[mixer].*field, minimal);
    }
    return row;
}

// A row of a memory figure per mixer and its baseline.
BenchRow idle_memory_row(const std::string &figure, const std::array<IdleFigures, BENCH_MIXERS> &daemon,
                         int64_t BenchMemory::*field, const BenchMemory &minimal, const char *unit, bool ratio,
                         const char *target)
{
    const auto text = [unit](int64_t value) { return bench_format("%lld%s", static_cast<long long>(value), unit); };
    BenchRow row = {figure, {}, text(minimal.*field), {}, target};
    for (BenchMixer mixer : bench_mixers) {
        row.daemon[mixer] = text(daemon[mixer].memory.*field);
        if (ratio)
            row.ratio[mixer] = bench_format_ratio(static_cast<double>(daemon[mixer].memory.*field),
                                                  static_cast<double>(minimal.*field));
    }
    return row;
}

std::string idle_format_count(double count)
{
    return bench_format("%.0f", count);
}

}  // namespace

// The minimal process runs through the daemons' windows, one after the
// other, so that whatever else the machine does weighs on all alike; its
// figures are taken over the whole time.
void bench_measure_idle(const BenchLink &link, const BenchPlan &plan)
{
    const pid_t minimal = bench_start_tcl_timer();
    idle_wait(link, int64_t{SETTLE_MS} * 1000000);
    const BenchUsage minimal_before = bench_usage(minimal);
    const int64_t start = bench_now_ns();
    std::array<IdleFigures, BENCH_MIXERS> daemon;
    BenchMemory minimal_memory = {0, 0, 0};
    for (BenchMixer mixer : bench_mixers)
        daemon[mixer] = idle_daemon(link, plan, mixer, minimal, minimal_memory);
    const BenchUsage minimal_after = bench_usage(minimal);
    const int64_t span = bench_now_ns() - start;
    bench_stop(minimal);

    const double minimal_cpu = idle_per_minute(minimal_after.cpu_ns - minimal_before.cpu_ns, span);
    const double minimal_switches = idle_per_minute(minimal_after.switches - minimal_before.switches, span);
    bench_table_add(idle_row(bench_format("idle CPU time per minute (%d s window)", plan.idle_seconds), daemon,
                             &IdleFigures::cpu_ns, minimal_cpu, bench_format_ns, "≤ 1.2"));
    bench_table_add(idle_row("idle context switches per minute", daemon, &IdleFigures::switches, minimal_switches,
                             idle_format_count, ""));
    bench_table_add(idle_memory_row("resident memory", daemon, &BenchMemory::resident_kib, minimal_memory, " KiB",
                                    true, "≤ 1.2"));
    bench_table_add(idle_memory_row("private memory", daemon, &BenchMemory::private_kib, minimal_memory, " KiB",
                                    true, ""));
    bench_table_add(idle_memory_row("threads", daemon, &BenchMemory::threads, minimal_memory, "", false, ""));
}
