// A storm of bad datagrams on the control group, interleaved with good
// commands that must each still take effect and be announced. Seeded and
// reproducible: NUV_LOAD_SEED=<n> replays another storm.
#include <cstdio>

#include "e2e.h"
#include "load.h"

namespace {

constexpr int STORM_DATAGRAMS = 20000;
constexpr int DATAGRAMS_PER_GOOD_COMMAND = 20;
constexpr long MEMORY_GROWTH_BOUND_KIB = 1024;
constexpr int WARM_UP_ROUNDS = 20;

}  // namespace

TEST(Storm, DaemonObeysEveryGoodCommandAmidTensOfThousandsOfBadDatagrams)
{
    const uint32_t seed = load_seed(20261216);
    RecordProperty("seed", std::to_string(seed));
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();

    BadDatagrams storm(seed);
    unsigned serial = 0;
    long memory_after_warm_up = 0;
    const long drops_before = receive_buffer_drops();
    int sent = 0;
    for (int round = 0; sent < STORM_DATAGRAMS; ++round) {
        for (const std::string &datagram : storm.burst(DATAGRAMS_PER_GOOD_COMMAND)) {
            controller.send(datagram);
            ++sent;
        }
        controller.command("active");
        const GoodCommand good = good_command(serial++);
        const std::string failure = obeyed(controller, sim, good);
        ASSERT_EQ(failure, "") << "seed " << seed << ", after " << sent << " bad datagrams; "
                               << receive_buffer_drops() - drops_before
                               << " datagrams dropped for a full receive buffer";
        if (round == WARM_UP_ROUNDS)
            memory_after_warm_up = resident_kib(daemon.pid());
    }

    ASSERT_TRUE(daemon.running()) << daemon.stderr_text();
    const long memory_at_end = resident_kib(daemon.pid());
    std::printf("storm: seed %u, %d bad datagrams, %u good commands obeyed, resident memory "
                "%ld KiB after the warm-up and %ld KiB at the end\n",
                seed, sent, serial, memory_after_warm_up, memory_at_end);
    EXPECT_LT(memory_at_end - memory_after_warm_up, MEMORY_GROWTH_BOUND_KIB)
        << "resident memory went from " << memory_after_warm_up << " KiB to " << memory_at_end;

    // The mixer holds what the last good commands set, on the microphone.
    controller.command("set record(port) microphone");
    ASSERT_TRUE(controller.wait_for("*/au_ctrl/* record(port) microphone", 5s));
    const GoodCommand gain = good_command(serial | 1);  // an odd serial: record(gain)
    const GoodCommand volume = good_command((serial | 1) + 1);
    ASSERT_EQ(obeyed(controller, sim, gain), "");
    ASSERT_EQ(obeyed(controller, sim, volume), "");
    EXPECT_EQ(sim.get("recsrc"), "0x80");
    EXPECT_EQ(sim.get("mic"), level_word(gain.level));
    EXPECT_EQ(sim.get("pcm"), level_word(volume.level));
    EXPECT_TRUE(daemon.running());
}
