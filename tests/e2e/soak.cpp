// The soak: the daemon under a long, steady stream of control messages
// (bad datagrams, "active" and good commands, by default one million over
// at least ten minutes) while another program changes the playback volume
// every second. Every good command must be announced and applied, every
// change by the other program announced, and the daemon's memory and
// descriptor counts must stay flat. Run by tools/soak, not by the suite.
//
// NUV_SOAK_MESSAGES, NUV_SOAK_SECONDS and NUV_SOAK_SAMPLE_SECONDS change
// the figures; NUV_LOAD_SEED the bad datagrams.
#include <cstdio>
#include <cstdlib>

#include "e2e.h"
#include "load.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t BAD_PER_ROUND = 8;          // with "active" and a good command: 10 a round
constexpr long FLAT_MEMORY_BOUND_KIB = 1024;  // growth allowed after the warm-up sample
constexpr auto ANNOUNCE_WITHIN = 3s;          // for a change by the other program

long setting(const char *name, long fallback)
{
    const char *text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : fallback;
}

struct Sample {
    long seconds;
    long messages;
    long resident_kib;
    int descriptors;
};

// A level change by the other program, waiting for its announcement.
struct OutsideChange {
    std::string announcement;
    Clock::time_point made;
    bool pending = false;
};

}  // namespace

TEST(Soak, MessagesAreAllObeyedWhileMemoryAndDescriptorsStayFlat)
{
    const long target_messages = setting("NUV_SOAK_MESSAGES", 1000000);
    const long min_seconds = setting("NUV_SOAK_SECONDS", 600);
    const long sample_seconds = setting("NUV_SOAK_SAMPLE_SECONDS", 30);
    const uint32_t seed = load_seed(1);
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    const std::string sim_folder = sim.state_path().substr(0, sim.state_path().rfind('/') + 1);

    BadDatagrams bad(seed);
    std::vector<Sample> samples;
    OutsideChange outside;
    long messages = 0, good = 0, outside_changes = 0, outside_announced = 0;
    const auto start = Clock::now();
    auto next_change = start + 1s, next_sample = start;
    const double per_second = static_cast<double>(target_messages) / static_cast<double>(min_seconds);
    for (unsigned serial = 1;; serial += 2) {  // odd serials: the recording gain
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        if (messages >= target_messages && elapsed >= static_cast<double>(min_seconds))
            break;
        if (now >= next_sample) {
            samples.push_back({static_cast<long>(elapsed), messages, resident_kib(daemon.pid()),
                               descriptor_count(daemon.pid(), sim_folder)});
            std::printf("%6lds %9ld messages %7ld KiB %3d descriptors\n", samples.back().seconds,
                        messages, samples.back().resident_kib, samples.back().descriptors);
            std::fflush(stdout);
            next_sample += std::chrono::seconds(sample_seconds);
        }
        ASSERT_FALSE(outside.pending && now - outside.made > ANNOUNCE_WITHIN)
            << "not announced within 3 s: " << outside.announcement;
        // The next change waits for the last one's announcement: the publisher
        // looks once a second, and a level changed twice between two looks is
        // announced once.
        if (now >= next_change && !outside.pending) {
            const int level = static_cast<int>(outside_changes++ % 100) + 1;
            sim.set("pcm", level_word(level));
            outside = {"*/au_ctrl/* play(gain) " + std::to_string(level), now, true};
            next_change = now + 1s;
        }
        if (messages > per_second * elapsed) {  // ahead of the steady rate
            std::this_thread::sleep_for(1ms);
            if (!outside.pending || now - outside.made < ANNOUNCE_WITHIN)
                continue;
        }

        // The bad datagrams leave the playback volume to the other program.
        const auto burst = bad.burst(BAD_PER_ROUND, [](const std::string &datagram) {
            return datagram.find("play(") == std::string::npos;
        });
        for (const std::string &datagram : burst)
            controller.send(datagram);
        controller.command("active");
        const GoodCommand command = good_command(serial);
        controller.command(command.command);
        messages += static_cast<long>(burst.size()) + 2;

        const auto deadline = Clock::now() + 5s;
        bool announced = false;
        while (!announced && Clock::now() < deadline) {
            auto heard = controller.next_announcement(100ms);
            if (!heard)
                continue;
            announced = *heard == command.announcement;
            if (outside.pending && *heard == outside.announcement) {
                outside.pending = false;
                ++outside_announced;
            }
        }
        ASSERT_TRUE(announced) << "\"" << command.command << "\" was not announced after "
                               << messages << " messages";
        const std::string level = level_word(command.level);
        ASSERT_EQ(await_mixer([&] { return mixer_level_of(sim, command); }, level), level)
            << command.command;
        ++good;
    }

    if (outside.pending) {
        ASSERT_TRUE(controller.wait_for(outside.announcement, ANNOUNCE_WITHIN))
            << "not announced: " << outside.announcement;
        ++outside_announced;
    }
    ASSERT_TRUE(daemon.running()) << daemon.stderr_text();
    samples.push_back({static_cast<long>(std::chrono::duration<double>(Clock::now() - start).count()),
                       messages, resident_kib(daemon.pid()), descriptor_count(daemon.pid(), sim_folder)});
    // The first minute fills the interpreter's caches and opens what the
    // daemon opens on first use; from then on, flat.
    const Sample *warm = &samples.front();
    for (const Sample &sample : samples)
        if (sample.seconds <= 60)
            warm = &sample;
    long highest = 0;
    for (const Sample &sample : samples) {
        if (sample.seconds < warm->seconds)
            continue;
        highest = std::max(highest, sample.resident_kib);
        EXPECT_EQ(sample.descriptors, warm->descriptors) << "at " << sample.seconds << " s";
    }
    std::printf("soak: %ld messages in %ld s, %ld good commands all obeyed, %ld of %ld outside "
                "changes announced, memory %ld KiB after warm-up, at most %ld KiB later, "
                "%d descriptors throughout\n",
                messages, samples.back().seconds, good, outside_announced, outside_changes,
                warm->resident_kib, highest, warm->descriptors);
    EXPECT_LT(highest - warm->resident_kib, FLAT_MEMORY_BOUND_KIB);
}
