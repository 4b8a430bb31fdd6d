// A storm of bad datagrams on the control group, interleaved with good
// commands that must each still take effect and be announced. Seeded and
// reproducible: NUV_LOAD_SEED=<n> replays another storm.
#include <cstdio>

#include "announcement_bound.h"
#include "e2e.h"
#include "load.h"

namespace {

constexpr int STORM_DATAGRAMS = 20000;
constexpr int DATAGRAMS_PER_GOOD_COMMAND = 20;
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
    // What the datagrams sent may make the daemon announce or say (and what
    // the counter hears of the test's own datagrams that look like either).
    long allowed = 0;
    AnnouncementCounter counter;
    const auto storm_start = std::chrono::steady_clock::now();
    for (int round = 0; sent < STORM_DATAGRAMS; ++round) {
        for (const std::string &datagram : storm.burst(DATAGRAMS_PER_GOOD_COMMAND)) {
            controller.send(datagram);
            allowed += announcement_allowance(datagram) + (is_announcement(datagram) || is_notice(datagram));
            ++sent;
        }
        controller.command("active");
        const GoodCommand good = good_command(serial++);
        allowed += announcement_allowance("*/au_ctrl/* " + good.command);
        const std::string failure = obeyed(controller, sim, good);
        ASSERT_EQ(failure, "") << "seed " << seed << ", after " << sent << " bad datagrams; "
                               << receive_buffer_drops() - drops_before
                               << " datagrams dropped for a full receive buffer";
        if (round == WARM_UP_ROUNDS)
            memory_after_warm_up = resident_kib(daemon.pid());
    }

    ASSERT_TRUE(daemon.running()) << daemon.stderr_text();
    // No datagram started announcements that go on by themselves: once the
    // storm is over and the publisher has had its say, the daemon is quiet.
    std::this_thread::sleep_for(2500ms);
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - storm_start).count() + 1;
    const long announced = counter.count();
    EXPECT_LE(announced, allowed + publisher_allowance(seconds)) << "announcements in " << seconds << " s";
    while (controller.receive(0ms)) {
    }
    EXPECT_EQ(controller.announcements_for(2500ms), std::vector<std::string>{});
    const long memory_at_end = resident_kib(daemon.pid());
    std::printf("storm: seed %u, %d bad datagrams, %u good commands obeyed, %ld announcements "
                "(%ld allowed), resident memory %ld KiB after the warm-up and %ld KiB at the end\n",
                seed, sent, serial, announced, allowed + publisher_allowance(seconds),
                memory_after_warm_up, memory_at_end);
    if (memory_is_the_daemons()) {
        EXPECT_LT(memory_at_end - memory_after_warm_up, MEMORY_GROWTH_BOUND_KIB)
            << "resident memory went from " << memory_after_warm_up << " KiB to " << memory_at_end;
    }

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
