// What a local sender sends costs the daemon no memory for good: invented
// port names, and datagrams from ever new addresses of this host. And the
// check that a sender is local needs no descriptor of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e.h"
#include "load.h"

namespace {

constexpr int INVENTED_NAMES = 100000;
constexpr int NEW_SENDERS = 100000;
constexpr int NAMES_PER_SYNC = 40;     // what the receive buffers hold at once, long names included
constexpr int SENDERS_PER_SYNC = 80;
constexpr int WARM_UP = 2000;
constexpr size_t LONG_NAME = 4000;

// The n'th address of the loopback network, 127.0.0.1 upwards.
in_addr loopback_address(int n)
{
    in_addr address;
    address.s_addr = htonl((127u << 24) + 1 + static_cast<unsigned>(n));
    return address;
}

// Sends one datagram to the group from a socket bound to the address.
bool send_from(const in_addr &from, const std::string &datagram)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr = from;
    sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons(5010);
    group.sin_addr.s_addr = inet_addr("225.2.0.1");
    unsigned char ttl = 0;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const bool sent = bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) == 0
                      && sendto(fd, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<sockaddr *>(&group), sizeof group)
                             == static_cast<ssize_t>(datagram.size());
    close(fd);
    return sent;
}

// Waits until the daemon has read everything sent so far: it answers a
// command sent after it. Keeps the watchdog fed too. A burst may overflow
// a receive buffer now and then (datagrams are not retransmitted), so the
// command is sent again as a controller would, a few times.
void sync_with(const Controller &controller, unsigned &serial)
{
    controller.command("active");
    const GoodCommand good = good_command(serial++);
    for (int attempt = 0; attempt < 5; ++attempt) {
        controller.command(good.command);
        if (controller.wait_for(good.announcement, 1s))
            return;
    }
    FAIL() << "the daemon stopped answering: " << good.command << " (" << receive_buffer_drops()
           << " datagrams dropped for full receive buffers)";
}

// A port name that no mixer has; every tenth one long.
std::string invented_name(int n)
{
    std::string name = "port" + std::to_string(n);
    if (n % 10 == 0)
        name.resize(LONG_NAME, 'x');
    return name;
}

}  // namespace

TEST(Bounds, InventedPortNamesAndNewSendersLeaveMemoryAsItWas)
{
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    unsigned serial = 0;

    // Names are followed now and then by a gain, which the daemon used to
    // remember under the name.
    auto sync = [&] {
        sync_with(controller, serial);
        if (HasFailure()) {
            const std::string err = daemon.stderr_text();
            FAIL() << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
        }
    };
    auto send_names = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            const char *array = n % 2 ? "record" : "play";
            controller.command(std::string("set ") + array + "(port) " + invented_name(n));
            if (n % 10 == 1)
                controller.command(std::string("set ") + array + "(gain) " + std::to_string(n % 101));
            if (n % NAMES_PER_SYNC == 0)
                sync();
        }
    };
    auto send_from_senders = [&](int from, int to) {
        for (int n = from; n < to; ++n) {
            ASSERT_TRUE(send_from(loopback_address(n), "*/au_ctrl/* active"));
            if (n % SENDERS_PER_SYNC == 0)
                sync();
        }
    };
    send_names(0, WARM_UP);
    send_from_senders(0, WARM_UP);
    sync_with(controller, serial);
    const long before = resident_kib(daemon.pid());

    send_names(WARM_UP, INVENTED_NAMES);
    send_from_senders(WARM_UP, NEW_SENDERS);
    sync_with(controller, serial);
    const long after = resident_kib(daemon.pid());
    std::printf("bounds: %d invented port names and %d senders; resident memory %ld KiB before, "
                "%ld KiB after\n", INVENTED_NAMES, NEW_SENDERS, before, after);
    if (memory_is_the_daemons()) {
        EXPECT_LT(after - before, MEMORY_GROWTH_BOUND_KIB) << before << " KiB, then " << after << " KiB";
    }
    // None of the names was taken; refusals name the real ports, at a
    // bounded rate, the ones held back counted.
    EXPECT_EQ(sim.get("recsrc"), "0x80");
    EXPECT_TRUE(daemon.wait_stderr("unknown record port 'port1' (microphone, line)\n", 1s));
    EXPECT_TRUE(daemon.wait_stderr("more control messages failed (not shown)\n", 2s));
    EXPECT_LT(count_of(daemon.stderr_text(), "\n"), 1000);
    EXPECT_TRUE(daemon.running());
}

// The lowest descriptor number a process does not use: with its limit set
// there, the process can open nothing more.
int lowest_free_descriptor(pid_t pid)
{
    for (int fd = 0;; ++fd) {
        struct stat st;
        if (stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &st) != 0)
            return fd;
    }
}

// With every descriptor it may have in use (the standard three, the pid
// file, the mixer, the notifier's, the control socket), as under "ulimit -n"
// with no more than these, the daemon still knows its senders: the loopback
// network, and an address of an interface.
TEST(Bounds, LocalSendersAreKnownWithNoDescriptorToSpare)
{
    ASSERT_EQ(system("ip addr add 10.99.0.1/32 dev lo"), 0) << "cannot add an interface address";
    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    const int limit = lowest_free_descriptor(daemon.pid());
    const rlimit none_to_spare = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &none_to_spare, nullptr), 0) << strerror(errno);

    in_addr interface_address;
    interface_address.s_addr = inet_addr("10.99.0.1");
    int level = 40;
    for (const in_addr &from : {loopback_address(0), loopback_address(41), interface_address}) {
        SCOPED_TRACE(inet_ntoa(from));
        const std::string value = std::to_string(++level);
        ASSERT_TRUE(send_from(from, "*/au_ctrl/* set play(gain) " + value));
        EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) " + value, 2s)) << daemon.stderr_text();
    }
    ASSERT_TRUE(send_from(interface_address, "*/au_ctrl/* exit"));
    const auto status = daemon.wait_exit(5s);
    ASSERT_TRUE(status) << daemon.stderr_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}
