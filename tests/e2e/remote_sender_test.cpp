// Control messages are taken only from this host: a second network
// namespace, joined by a veth pair, plays another host on the network.
#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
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

// Another host: a child in a network namespace of its own, linked to this
// one by veth, that sends one datagram to the group (TTL 1) per line it
// reads from its pipe.
class RemoteHost {
public:
    RemoteHost()
    {
        int ready[2];
        if (pipe(commands_) != 0 || pipe(ready) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            close(commands_[1]);
            close(ready[0]);
            if (unshare(CLONE_NEWNET) != 0)
                _exit(1);
            char c = 'x';
            (void)!write(ready[1], &c, 1);  // the namespace exists
            (void)!read(commands_[0], &c, 1);  // the link exists
            if (!sh("ip link set lo up && ip addr add 10.77.0.2/24 dev veth-remote"
                    " && ip link set veth-remote up && ip route add 224.0.0.0/4 dev veth-remote"))
                _exit(2);
            serve();
        }
        close(commands_[0]);
        close(ready[1]);
        char c;
        (void)!read(ready[0], &c, 1);
        close(ready[0]);
        ok_ = sh("ip link add veth-host type veth peer name veth-remote netns " + std::to_string(pid_))
              && sh("ip addr add 10.77.0.1/24 dev veth-host && ip link set veth-host up");
        (void)!write(commands_[1], "g", 1);
    }

    ~RemoteHost()
    {
        close(commands_[1]);
        waitpid(pid_, nullptr, 0);
    }

    bool ok() const { return ok_; }

    void send(const std::string &datagram) const
    {
        std::string line = datagram + "\n";
        (void)!write(commands_[1], line.data(), line.size());
    }

private:
    [[noreturn]] void serve()
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        unsigned char ttl = 1;
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(5010);
        to.sin_addr.s_addr = inet_addr("225.2.0.1");
        FILE *in = fdopen(commands_[0], "r");
        char line[512];
        while (fgets(line, sizeof line, in)) {
            line[strcspn(line, "\n")] = 0;
            sendto(fd, line, strlen(line), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
        _exit(0);
    }

    pid_t pid_ = -1;
    int commands_[2] = {-1, -1};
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

}  // namespace

TEST_F(RunningDaemon, DatagramsFromAnotherHostAreIgnored)
{
    RemoteHost remote;
    ASSERT_TRUE(remote.ok()) << "veth link could not be set up";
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
