// The test peer on the control group.
#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char *GROUP = "225.2.0.1";

sockaddr_in group_address(unsigned port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = inet_addr(GROUP);
    return sa;
}

// Users of the group on any interface, as /proc/net/igmp counts them.
int group_members()
{
    char hex[16];
    in_addr group{};
    inet_pton(AF_INET, GROUP, &group);
    snprintf(hex, sizeof hex, "%08X", group.s_addr);
    std::ifstream igmp("/proc/net/igmp");
    std::string line;
    int users = 0;
    while (std::getline(igmp, line)) {
        std::istringstream words(line);
        std::string address;
        int count = 0;
        if (words >> address >> count && address == hex)
            users += count;
    }
    return users;
}

}  // namespace

Peer::Peer(unsigned port) : port_(port)
{
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in sa = group_address(port);
    ip_mreq membership{};
    membership.imr_multiaddr = sa.sin_addr;
    const unsigned char ttl = 0;
    if (bind(fd_, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) < 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) < 0 ||
        setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0)
        throw std::runtime_error("test peer: cannot join the group (not in a sandbox?)");
}

Peer::~Peer()
{
    close(fd_);
}

void Peer::send(const std::string &datagram) const
{
    const sockaddr_in sa = group_address(port_);
    if (sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&sa),
               sizeof sa) < 0)
        throw std::runtime_error("test peer: send failed");
}

std::optional<std::string> Peer::receive(std::chrono::milliseconds timeout) const
{
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    char buf[65536];
    const ssize_t got = recv(fd_, buf, sizeof buf, 0);
    if (got < 0)
        return std::nullopt;
    return std::string(buf, static_cast<size_t>(got));
}

bool wait_for_group_members(int count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (group_members() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
