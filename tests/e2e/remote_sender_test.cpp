// The control group stays on this host: control messages are taken only
// from this host, and the daemon's datagrams never leave it. A second
// network namespace, joined by a veth pair, plays another host on the
// network.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e.h"

namespace {

// Runs a shell command; true when it succeeded.
bool sh(const std::string &command)
{
    return system(command.c_str()) == 0;
}

// Another host on the network: a child in a network namespace of its own,
// linked to this one by veth on the subnet given ("10.77.0": this host is .1,
// the other .2). It is a member of the group there, sends one datagram to the
// group (TTL 1) per line written to it, and passes every datagram it hears
// on to this process, one per line.
class OtherHost {
public:
    explicit OtherHost(const std::string &subnet)
    {
        int ready[2];
        if (pipe(commands_) != 0 || pipe(heard_) != 0 || pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(commands_[1]);
            close(heard_[0]);
            close(ready[0]);
            if (unshare(CLONE_NEWNET) != 0)
                _exit(1);
            char c = 'x';
            (void)!write(ready[1], &c, 1);     // the namespace exists
            (void)!read(commands_[0], &c, 1);  // the link exists
            if (!sh("ip link set lo up && ip addr add " + subnet + ".2/24 dev veth-remote"
                    " && ip link set veth-remote up && ip route add 224.0.0.0/4 dev veth-remote"))
                _exit(2);
            serve(subnet + ".2", ready[1]);
        }
        close(commands_[0]);
        close(heard_[1]);
        close(ready[1]);
        char c;
        (void)!read(ready[0], &c, 1);
        ok_ = sh("ip link add veth-host type veth peer name veth-remote netns " + std::to_string(pid_))
              && sh("ip addr add " + subnet + ".1/24 dev veth-host && ip link set veth-host up");
        (void)!write(commands_[1], "g", 1);
        ok_ = ok_ && read(ready[0], &c, 1) == 1 && c == 'j';  // joined the group there
        close(ready[0]);
    }

    ~OtherHost()
    {
        close(commands_[1]);
        close(heard_[0]);
        waitpid(pid_, nullptr, 0);
    }

    bool ok() const { return ok_; }

    void send(const std::string &datagram) const
    {
        std::string line = datagram + "\n";
        (void)!write(commands_[1], line.data(), line.size());
    }

    // The datagrams heard so far, and within the period.
    std::vector<std::string> heard(std::chrono::milliseconds period)
    {
        pollfd wait = {heard_[0], POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < end) {
            if (poll(&wait, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(heard_[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text_.append(buffer, static_cast<size_t>(n));
        }
        std::vector<std::string> lines;
        for (size_t begin = 0, end_of_line; (end_of_line = text_.find('\n', begin)) != std::string::npos;
             begin = end_of_line + 1)
            lines.push_back(text_.substr(begin, end_of_line - begin));
        return lines;
    }

private:
    // Joins the group on the link, then sends what it is told and passes on
    // what it hears, until this process closes the command pipe.
    [[noreturn]] void serve(const std::string &address, int ready)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        unsigned char ttl = 1;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        sockaddr_in group = {};
        group.sin_family = AF_INET;
        group.sin_port = htons(5010);
        group.sin_addr.s_addr = inet_addr("225.2.0.1");
        ip_mreq mreq = {};
        mreq.imr_multiaddr.s_addr = group.sin_addr.s_addr;
        mreq.imr_interface.s_addr = inet_addr(address.c_str());
        const bool joined = bind(fd, reinterpret_cast<sockaddr *>(&group), sizeof group) == 0
                            && setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0;
        (void)!write(ready, joined ? "j" : "n", 1);
        std::string commands;
        pollfd waits[2] = {{fd, POLLIN, 0}, {commands_[0], POLLIN, 0}};
        while (poll(waits, 2, -1) > 0) {
            char buffer[4096];
            if (waits[0].revents & POLLIN) {
                const ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
                if (n >= 0) {
                    buffer[n] = '\n';
                    (void)!write(heard_[1], buffer, static_cast<size_t>(n) + 1);
                }
            }
            if (waits[1].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = read(commands_[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                commands.append(buffer, static_cast<size_t>(n));
                for (size_t end; (end = commands.find('\n')) != std::string::npos; commands.erase(0, end + 1))
                    sendto(fd, commands.data(), end, 0, reinterpret_cast<sockaddr *>(&group), sizeof group);
            }
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int commands_[2] = {-1, -1};
    int heard_[2] = {-1, -1};
    std::string text_;  // what the other host passed on so far
    bool ok_ = false;
};

// Makes this host accept the group's traffic on the veth link, as a host
// on a real network would once any local program joined there.
int join_on_veth()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreq mreq = {};
    mreq.imr_multiaddr.s_addr = inet_addr("225.2.0.1");
    mreq.imr_interface.s_addr = inet_addr("10.77.0.1");
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one datagram to the group with the given time-to-live, from the
// address given (nullptr: the one the route chooses).
void send_to_group(const std::string &datagram, unsigned char ttl, const char *from = nullptr)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    if (from != nullptr) {
        sockaddr_in source = {};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = inet_addr(from);
        if (bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0)
            ADD_FAILURE() << "cannot send from " << from << ": " << strerror(errno);
    }
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(5010);
    to.sin_addr.s_addr = inet_addr("225.2.0.1");
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(fd);
}

}  // namespace

// The group is routed over the link to the other host, as on a host whose
// network carries multicast: what the daemon sends still never goes there.
TEST(Remote, TheDaemonsDatagramsNeverLeaveTheHost)
{
    OtherHost remote("10.78.0");
    ASSERT_TRUE(remote.ok()) << "veth link or the remote membership could not be set up";
    ASSERT_TRUE(sh("ip route replace 224.0.0.0/4 dev veth-host src 10.78.0.1"));

    // Proof that a datagram with a time-to-live reaches the other host.
    send_to_group("*/au_ctrl/* probe", 1);
    const std::vector<std::string> probe = remote.heard(2s);
    ASSERT_EQ(probe, std::vector<std::string>{"*/au_ctrl/* probe"}) << "the link carries no multicast";

    SimMixer sim;
    Controller controller;
    Daemon daemon(sim);
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << daemon.stderr_text();
    controller.command("set play(gain) 66");
    EXPECT_TRUE(controller.wait_for("*/au_ctrl/* play(gain) 66", 2s)) << daemon.stderr_text();
    controller.command("state");
    EXPECT_GE(controller.announcements_for(1500ms).size(), 4u) << "no state came";
    EXPECT_EQ(remote.heard(1s), probe) << "the other host heard the daemon";
}

TEST_F(RunningDaemon, DatagramsFromAnotherHostAreIgnored)
{
    OtherHost remote("10.77.0");
    ASSERT_TRUE(remote.ok()) << "veth link or the remote membership could not be set up";
    int member = join_on_veth();
    ASSERT_GE(member, 0) << strerror(errno);

    // Proof that the remote datagram reaches this host's group sockets.
    remote.send("*/au_ctrl/* set play(gain) 77");
    bool arrived = false;
    while (auto d = controller_.receive(2s))
        if (*d == "*/au_ctrl/* set play(gain) 77") {
            arrived = true;
            break;
        }
    ASSERT_TRUE(arrived) << "the remote datagram never arrived";
    remote.send("*/au_ctrl/* exit");

    controller_.command("set play(gain) 66");
    auto seen = controller_.announcements_for(2s);
    EXPECT_FALSE(std::count(seen.begin(), seen.end(), "*/au_ctrl/* play(gain) 77"));
    EXPECT_TRUE(std::count(seen.begin(), seen.end(), "*/au_ctrl/* play(gain) 66"));
    EXPECT_TRUE(daemon_->running());
    EXPECT_EQ(wait_sim(sim_, "pcm", "0x4242"), "0x4242");
    close(member);
}

// A controller whose address came up after the daemon started (a late
// lease, say) is this host's too: the daemon looks at the interfaces again
// when an address it does not know sends.
TEST_F(RunningDaemon, AnAddressAddedAfterStartIsAcceptedAsThisHosts)
{
    ASSERT_TRUE(sh("ip addr add 10.79.0.5/32 dev lo")) << "cannot add an address inside the sandbox";
    // The first message may come within a second of the last look and be
    // dropped; a controller repeats itself, and so does this one.
    bool answered = false;
    for (int tries = 0; tries < 10 && !answered; tries++) {
        send_to_group("*/au_ctrl/* state", 0, "10.79.0.5");
        answered = controller_.wait_for(startup_.back(), 500ms);
    }
    EXPECT_TRUE(answered) << "a state from the new address was never answered: " << daemon_->stderr_text();
}
