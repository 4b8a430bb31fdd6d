// Sustained loss-free rate.
//
// A trial sends commands at a steady rate for a fixed time and counts what
// arrives. On the daemon every command must come back as its announcement,
// exactly one: the daemon announces each command once, with the level the
// mixer took, and its watching announces nothing the daemon itself set.
// Each command's value still carries its sequence number after the level
// ("40.1234"), which the daemon reads past. The bare pair is a socket with the daemon's
// 64 KiB buffers that receives one datagram per call in a thread of its own.
#include "rate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "group.h"
#include "stats.h"
#include "table.h"
#include "targets.h"

namespace {

constexpr double START_RATE = 2000;          // commands per second of the first probe
constexpr double MAX_RATE = 2000000;         // beyond any loopback socket
constexpr int64_t MAX_LAG = 64;              // sends the pacer catches up at once: under half a 64 KiB buffer
constexpr int SETTLE_MS = 500;               // how long stragglers may take after the last send
constexpr int RATE_ATTEMPTS = 2;             // tries of a trial before its rate counts as lossy
constexpr int BATCH = 64;                    // datagrams per recvmmsg
constexpr std::string_view ANNOUNCEMENT = "*/au_ctrl/* play(gain) ";

// What one trial gave.
struct RateTrial {
    bool loss_free;   // every datagram sent arrived
    double achieved;  // datagrams per second actually sent
};

using RateTrialFn = std::function<RateTrial(double rate, double seconds)>;

// The text of command number seq.
size_t rate_command(char *text, size_t size, uint64_t seq)
{
    const int length = std::snprintf(text, size, "*/au_ctrl/* set play(gain) %d.%llu", 40 + static_cast<int>(seq % 2),
                                     static_cast<unsigned long long>(seq));
    return static_cast<size_t>(length);
}

void rate_sleep_until(int64_t ns)
{
    const timespec when = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
}

// Sends total commands at rate per second and returns the rate achieved.
// A pacer that fell behind (descheduled) catches up by MAX_LAG sends at
// most and lets the rest go, so that no burst larger than a steady stream
// would make reaches the receiver.
double rate_pace(int tx, double rate, uint64_t total, const std::function<void()> &between)
{
    const sockaddr_in group = bench_group_address();
    const int64_t interval = static_cast<int64_t>(1e9 / rate);
    int64_t start = bench_now_ns();
    const int64_t first = start;
    char text[96];
    for (uint64_t sent = 0; sent < total;) {
        const int64_t now = bench_now_ns();
        int64_t due = (now - start) / interval + 1;
        if (due - static_cast<int64_t>(sent) > MAX_LAG) {
            start += (due - static_cast<int64_t>(sent) - MAX_LAG) * interval;
            due = static_cast<int64_t>(sent) + MAX_LAG;
        }
        for (; static_cast<int64_t>(sent) < due && sent < total; sent++) {
            const size_t length = rate_command(text, sizeof text, sent);
            sendto(tx, text, length, 0, reinterpret_cast<const sockaddr *>(&group), sizeof group);
        }
        between();
        if (sent < total && start + static_cast<int64_t>(sent) * interval - bench_now_ns() > 20000)
            rate_sleep_until(start + static_cast<int64_t>(sent) * interval);
    }
    const double elapsed = static_cast<double>(bench_now_ns() - first) / 1e9;
    return static_cast<double>(total) / (elapsed > 0 ? elapsed : 1e-9);
}

// Counts an announcement of a command: one per command.
void rate_count(std::string_view datagram, uint64_t &received)
{
    if (datagram.substr(0, ANNOUNCEMENT.size()) == ANNOUNCEMENT)
        received++;
}

// Reads all that waits on the listener without blocking.
void rate_collect(int rx, uint64_t &received)
{
    static char buffers[BATCH][128];
    mmsghdr messages[BATCH];
    iovec vectors[BATCH];
    for (int i = 0; i < BATCH; i++) {
        vectors[i] = {buffers[i], sizeof buffers[i]};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int count = recvmmsg(rx, messages, BATCH, MSG_DONTWAIT, nullptr);
        if (count <= 0)
            return;
        for (int i = 0; i < count; i++)
            rate_count(std::string_view(buffers[i], messages[i].msg_len), received);
    }
}

// One trial on the running daemon.
RateTrial rate_daemon_trial(const BenchLink &link, double rate, double seconds)
{
    bench_drain(link, 50);
    bench_say_active(link);
    const uint64_t total = static_cast<uint64_t>(rate * seconds);
    uint64_t received = 0;
    const double achieved = rate_pace(link.tx, rate, total, [&] { rate_collect(link.rx, received); });
    const int64_t end = bench_now_ns() + int64_t{SETTLE_MS} * 1000000;
    while (received < total && bench_now_ns() < end) {
        rate_sleep_until(bench_now_ns() + 1000000);
        rate_collect(link.rx, received);
    }
    return {received == total, achieved};
}

// The bare pair's receiving end: one datagram per call, like the daemon's driver.
void rate_bare_receive(int fd, const std::atomic<bool> *stop, std::atomic<uint64_t> *count)
{
    char buffer[4096];
    bench_pin(bench_cpus.target);  // it stands in for the daemon, and runs where the daemon would
    while (!stop->load()) {
        if (recv(fd, buffer, sizeof buffer, 0) > 0)
            count->fetch_add(1, std::memory_order_relaxed);
    }
}

// One trial of the bare pair; the driver's listener is drained meanwhile,
// as in a daemon trial.
RateTrial rate_bare_trial(const BenchLink &link, double rate, double seconds)
{
    const int fd = bench_open_member();
    bench_set_buffers(fd, BENCH_DAEMON_BUFFER);
    const timeval slice = {0, 20000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    std::atomic<bool> stop(false);
    std::atomic<uint64_t> count(0);
    std::thread receiver(rate_bare_receive, fd, &stop, &count);
    const uint64_t total = static_cast<uint64_t>(rate * seconds);
    uint64_t ignored = 0;
    const double achieved = rate_pace(link.tx, rate, total, [&] { rate_collect(link.rx, ignored); });
    const int64_t end = bench_now_ns() + int64_t{SETTLE_MS} * 1000000;
    while (count.load() < total && bench_now_ns() < end)
        rate_sleep_until(bench_now_ns() + 1000000);
    stop.store(true);
    receiver.join();
    close(fd);
    bench_drain(link, 20);
    return {count.load() == total, achieved};
}

// A trial passes when nothing was lost. The rate that counts is the one
// achieved: where the driver cannot send as fast as asked (a loaded
// machine, or the sender's own limit on the bare pair), the figure is what
// was shown to arrive in full, never more. A failed trial is tried once
// more, on the daemon and on the bare pair alike, so that a single stall
// of a loaded machine (a receiver descheduled while its 64 KiB fill up)
// does not decide the figure alone.
bool rate_passes(const RateTrialFn &trial, double rate, double seconds, double &best)
{
    for (int attempt = 1; attempt <= RATE_ATTEMPTS; attempt++) {
        const RateTrial result = trial(rate, seconds);
        bench_note("rate trial %.0f/s for %.1f s: achieved %.0f/s, %s", rate, seconds, result.achieved,
                   result.loss_free ? "nothing lost" : "lost some");
        if (result.loss_free) {
            best = std::max(best, result.achieved);
            return true;
        }
    }
    return false;
}

// Short trials first: doubling until one fails, then three halvings of the
// bracket. Then full-length trials decide between half and 1.2 times that.
double rate_search(const RateTrialFn &trial, const BenchPlan &plan)
{
    double probe_best = 0;
    double low = 0;
    double high = START_RATE;
    while (high < MAX_RATE && rate_passes(trial, high, plan.probe_seconds, probe_best)) {
        low = high;
        high *= 2;
    }
    for (int i = 0; i < 3; i++) {
        const double middle = (low + high) / 2;
        (rate_passes(trial, middle, plan.probe_seconds, probe_best) ? low : high) = middle;
    }
    double best = 0;
    double decided_low = low * 0.5;
    double decided_high = low * 1.2;
    for (int i = 0; i < 4 && decided_low > 0; i++) {
        const double middle = (decided_low + decided_high) / 2;
        (rate_passes(trial, middle, plan.trial_seconds, best) ? decided_low : decided_high) = middle;
    }
    while (best == 0 && decided_low >= START_RATE / 8 && !rate_passes(trial, decided_low, plan.trial_seconds, best))
        decided_low /= 2;
    return best;
}

}  // namespace

void bench_measure_rate(const BenchLink &link, const BenchPlan &plan)
{
    bench_note("rate: bare socket pair");
    const double bare = rate_search([&](double rate, double seconds) { return rate_bare_trial(link, rate, seconds); },
                                    plan);
    BenchRow row = {bench_format("sustained loss-free rate, commands/s (%.1f s trials)", plan.trial_seconds), {},
                    bench_format("%.0f (bare pair; half: %.0f)", bare, bare / 2), {}, "≥ 0.8 of half"};
    for (BenchMixer mixer : bench_mixers) {
        bench_note("rate: daemon on the %s", bench_mixer_name(mixer));
        const pid_t pid = bench_start_daemon(link, mixer);
        const double daemon = rate_search(
            [&](double rate, double seconds) { return rate_daemon_trial(link, rate, seconds); }, plan);
        bench_stop(pid);
        row.daemon[mixer] = bench_format("%.0f", daemon);
        row.ratio[mixer] = bench_format_ratio(daemon, bare / 2) + " of half";
    }
    bench_table_add(row);
}
