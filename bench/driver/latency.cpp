// Command-to-announcement latency.
//
// Each command sets play(gain), alternating between two levels so that
// every command changes the mixer, and is timed from its send to the
// arrival of the announcement with the same value. A stale announcement of
// the other level (the daemon's publisher repeats a change a second later)
// is skipped, and cannot be mistaken: it never carries the level just sent.
#include "latency.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

#include "child.h"
#include "mpd.h"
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

constexpr int ECHO = -1;  // a participant of the rounds that is the echo, not a mixer
constexpr int MPD = -2;   // one that is MPD, the peer, where it is installed

// MPD's part of a round: started fresh, its back-to-back run, stopped. A
// change notice on a 10 ms gap is not among its figures.
void latency_round_mpd(const BenchPlan &plan, LatencySamples &samples)
{
    BenchMpd mpd = bench_mpd_start();
    samples.lost += bench_mpd_time_commands(mpd, plan.back_to_back / plan.rounds, samples.back_to_back);
    bench_mpd_stop(mpd);
}

// One round of one program (the echo, the daemon on a mixer, or MPD):
// started fresh, both kinds of run, stopped.
void latency_round(const BenchLink &link, const BenchPlan &plan, int who, LatencySamples &samples)
{
    if (who == MPD) {
        latency_round_mpd(plan, samples);
        return;
    }
    const pid_t pid = who == ECHO ? bench_start_echo(link) : bench_start_daemon(link, static_cast<BenchMixer>(who));
    samples.lost += bench_time_commands(link, plan.back_to_back / plan.rounds, 0, samples.back_to_back);
    samples.lost += bench_time_commands(link, plan.gapped / plan.rounds, plan.gap_ms, samples.gapped);
    bench_stop(pid);
}

using LatencyByMixer = std::array<LatencySamples, BENCH_MIXERS>;

// The median and p99 rows of the daemon's times on each mixer against a baseline's.
void latency_add_rows(const std::string &figure, const LatencyByMixer &daemon, const LatencySamples &baseline,
                      bool gapped, const char *median_target, const char *p99_target)
{
    const auto samples = [gapped](const LatencySamples &of) { return gapped ? of.gapped : of.back_to_back; };
    std::array<BenchSummary, BENCH_MIXERS> summaries = {};
    for (BenchMixer mixer : bench_mixers) {
        std::vector<double> times = samples(daemon[mixer]);
        summaries[mixer] = bench_summarise(times);
    }
    std::vector<double> baseline_times = samples(baseline);
    bench_table_add_timings(figure, summaries, bench_summarise(baseline_times), median_target, p99_target);
}

}  // namespace

// Each round runs every program once, the order turning by one from round
// to round, so that a drift of the machine's load over the run weighs on
// all alike.
double bench_measure_latency(const BenchLink &link, const BenchPlan &plan)
{
    std::vector<int> order = {ECHO};
    for (BenchMixer mixer : bench_mixers)
        order.push_back(mixer);
    const bool with_mpd = !bench_paths.mpd.empty();
    if (with_mpd)
        order.push_back(MPD);
    LatencySamples echo, mpd;
    LatencyByMixer daemon;
    const auto samples_of = [&](int who) -> LatencySamples & {
        return who == ECHO ? echo : who == MPD ? mpd : daemon[static_cast<size_t>(who)];
    };
    for (int round = 0; round < plan.rounds; round++) {
        for (int who : order)
            latency_round(link, plan, who, samples_of(who));
        std::rotate(order.begin(), order.begin() + 1, order.end());
    }
    const auto figure = [](const char *kind, int count) {
        return bench_format("command → announcement, %s (%d)", kind, count);
    };
    latency_add_rows(figure("back to back", plan.back_to_back), daemon, echo, false, "≤ 1.3", "≤ 1.5");
    const std::string gapped = bench_format("%d ms gaps", plan.gap_ms);
    latency_add_rows(figure(gapped.c_str(), plan.gapped), daemon, echo, true, "", "");
    BenchRow lost = {"commands never announced (of all timed)", {}, bench_format("%d", echo.lost), {}, "0"};
    for (BenchMixer mixer : bench_mixers)
        lost.daemon[mixer] = bench_format("%d", daemon[mixer].lost);
    bench_table_add(lost);
    if (with_mpd) {
        // The daemon's back-to-back times again, against MPD's setvol to
        // "changed: mixer" (mpd.cpp), measured in the same rounds.
        const std::string against = bench_format("command → announcement, back to back (%d), against MPD's "
                                                 "setvol → changed: mixer", plan.back_to_back);
        latency_add_rows(against, daemon, mpd, false, "≤ 0.9", "");
        bench_table_add({"MPD's setvol never followed by changed: mixer", {}, bench_format("%d", mpd.lost), {}, "0"});
    }
    return daemon[BENCH_OSS].back_to_back.empty() ? 0 : bench_summarise(daemon[BENCH_OSS].back_to_back).median;
}
