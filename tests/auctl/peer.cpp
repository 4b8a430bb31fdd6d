// The test peer on the control group.
#include "peer.h"

#include "socket.h"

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

// The group on the given port.
auctl_endpoint group_endpoint(unsigned port)
{
    auctl_endpoint ep{};
    ep.group.s_addr = inet_addr(GROUP);
    ep.port = static_cast<in_port_t>(port);
    return ep;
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
    std::string error;
    fd_ = auctl_open_listener(group_endpoint(port), error);
    if (fd_ < 0)
        throw std::runtime_error("test peer: " + error + " (not in a sandbox?)");
}

Peer::~Peer()
{
    close(fd_);
}

void Peer::send(const std::string &datagram) const
{
    std::string error;
    if (!auctl_send(fd_, group_endpoint(port_), datagram, error))
        throw std::runtime_error("test peer: " + error);
}

std::optional<std::string> Peer::receive(std::chrono::milliseconds timeout) const
{
    pollfd pfd{fd_, POLLIN, 0};
    std::string datagram, error;
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0 || !auctl_receive(fd_, datagram, error))
        return std::nullopt;
    return datagram;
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
