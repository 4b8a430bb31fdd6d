// Another program's change to announcement.
//
// The driver changes the playback level in the simulated device's state
// itself, as another mixer program would, without starting one: a
// program's start would be most of what is timed. On the OSS mixer the
// daemon learns of the change at its next once-a-second reading; on the
// ALSA card the card's change event wakes it. Random pauses between the
// changes make them fall at every moment of the daemon's second.
#include "change.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "card_state.h"
#include "child.h"
#include "sim_state.h"
#include "stats.h"
#include "table.h"
#include "targets.h"

namespace {

constexpr int LEVELS[2] = {20, 80};  // alternate, so that every change is one
constexpr int CARD_PCM_MAX = 255;    // the default simulated card's PCM range is 0..255
constexpr int LOST_AFTER_MS = 2500;  // longer than the publisher's second
constexpr int MAX_PAUSE_MS = 700;

// Applies a state file line to the card's state; for card_state_update.
void change_apply_line(CardState &state, void *line)
{
    card_state_apply(state, *static_cast<const std::string *>(line));
}

// Sets the playback level as another program would; false when it could not.
bool change_level(BenchMixer mixer, sim_state *oss, int level)
{
    if (mixer == BENCH_OSS) {
        sim_state_put(oss->pcm, level | level << 8);
        return true;
    }
    std::string line = "pcm " + std::to_string((level * CARD_PCM_MAX + 50) / 100);
    return card_state_update(bench_mixer_state(BENCH_ALSA), change_apply_line, &line) == 0;
}

// Sleeps for a while, the daemon kept alive.
void change_pause(const BenchLink &link, int ms)
{
    bench_keep_alive(link);
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Times the changes on one mixer; counts those never announced in lost.
std::vector<double> change_times(const BenchLink &link, const BenchPlan &plan, BenchMixer mixer, int &lost)
{
    std::vector<double> samples;
    const pid_t pid = bench_start_daemon(link, mixer);
    sim_state *oss = nullptr;
    if (mixer == BENCH_OSS && (oss = sim_state_map(bench_mixer_state(BENCH_OSS).c_str(), false)) == nullptr) {
        std::perror("bench: the OSS mixer's state");
        bench_stop(pid);
        lost = plan.changes;
        return samples;
    }
    std::mt19937 random(1);
    std::uniform_int_distribution<int> pause_ms(0, MAX_PAUSE_MS);
    for (int i = 0; i < plan.changes; i++) {
        change_pause(link, pause_ms(random));
        const int level = LEVELS[i % 2];
        const std::string announcement = "*/au_ctrl/* play(gain) " + std::to_string(level);
        const int64_t start = bench_now_ns();
        if (change_level(mixer, oss, level) && bench_wait_for(link, announcement, LOST_AFTER_MS)) {
            samples.push_back(static_cast<double>(bench_now_ns() - start));
            bench_note("change %d on the %s: announced after %s", i, bench_mixer_name(mixer),
                       bench_format_ns(samples.back()).c_str());
        } else {
            lost++;
        }
    }
    if (oss != nullptr)
        sim_state_unmap(oss);
    bench_stop(pid);
    return samples;
}

}  // namespace

void bench_measure_change(const BenchLink &link, const BenchPlan &plan)
{
    const std::string figure = bench_format("another program's change → announcement (%d changes)", plan.changes);
    BenchRow median = {figure + ", median", {}, "", {}, "ALSA ≤ 100 ms"};
    BenchRow p99 = {figure + ", p99", {}, "", {}, ""};
    BenchRow lost = {"changes never announced", {}, "", {}, "0"};
    for (BenchMixer mixer : bench_mixers) {
        int never = 0;
        std::vector<double> samples = change_times(link, plan, mixer, never);
        const BenchSummary summary = bench_summarise(samples);
        median.daemon[mixer] = bench_format_ns(summary.median);
        p99.daemon[mixer] = bench_format_ns(summary.p99);
        lost.daemon[mixer] = bench_format("%d", never);
    }
    bench_table_add(median);
    bench_table_add(p99);
    bench_table_add(lost);
}
