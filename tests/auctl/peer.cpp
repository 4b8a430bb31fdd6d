// The test peer on the control group.
#include "peer.h"

#include <algorithm>

#include "socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A Peer wraps one socket that is both a member of the multicast group and the sender to it, so it
// hears its own datagrams as well as those of the program under test. FakeDaemon runs a Peer on a
// thread of its own: serve() strips the address word from each datagram and take() records the
// command, changes the held state and announces the result. wait_for_group_members() reads the
// kernel's membership table, which lets a test hold back its first datagram until the other side
// has joined.
constexpr const char *GROUP = "225.2.0.1";
const std::string ANNOUNCEMENT = "*/au_ctrl/* ";  // the address word, before an element

// The group on the given port.
AuctlEndpoint group_endpoint(unsigned port)
{
    AuctlEndpoint ep{};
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
        // The heading and the interface lines drop out here, because their second word is no
        // number.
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
    // A timeout, a poll error and a failed receive all come back as nullopt; the error text is
    // dropped.
    if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0 || !auctl_receive(fd_, datagram, error))
        return std::nullopt;
    return datagram;
}

void Peer::send_from(const std::string &address, const std::string &datagram)
{
    // IP_TRANSPARENT lets a socket send from an address no interface has;
    // the datagram goes out on loopback, where auctl listens.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const unsigned char ttl = 1;
    ip_mreqn on_loopback{};
    // Index 1 is the loopback interface of a network namespace.
    on_loopback.imr_ifindex = 1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr(address.c_str());
    const sockaddr_in to = [] {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = inet_addr(GROUP);
        sa.sin_port = htons(5010);
        return sa;
    }();
    // The chain stops at the first failing call, so errno belongs to that call. IP_TRANSPARENT has
    // to come before bind(), which would otherwise reject an address that is not local.
    const bool sent =
        fd >= 0 && setsockopt(fd, SOL_IP, IP_TRANSPARENT, &on, sizeof on) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) == 0 &&
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &on_loopback, sizeof on_loopback) == 0 &&
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&to),
               sizeof to) == static_cast<ssize_t>(datagram.size());
    // close() may overwrite errno, so it is kept for the message.
    const int saved = errno;
    if (fd >= 0)
        close(fd);
    if (!sent)
        throw std::runtime_error(std::string("test peer: cannot send from ") + address + ": " +
                                 strerror(saved));
}

FakeDaemon::FakeDaemon(Behaviour how)
    : how_(std::move(how)),
      state_{{"play(port)", "headphone"}, {"record(port)", "microphone"}, {"record(gain)", "0"},
             {"play(gain)", "30"}},
      thread_([this] { serve(); })
{
}

FakeDaemon::~FakeDaemon()
{
    // serve() looks at the flag between receives of at most 50 ms, so the join is short. It must
    // finish before the members the thread uses are destroyed.
    stop_ = true;
    thread_.join();
}

std::vector<std::string> FakeDaemon::heard() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
}

void FakeDaemon::serve()
{
    while (!stop_) {
        const auto datagram = peer_.receive(50ms);
        if (datagram && datagram->compare(0, ANNOUNCEMENT.size(), ANNOUNCEMENT) == 0)
            take(datagram->substr(ANNOUNCEMENT.size()));
    }
}

// Serves one command text; its own announcements come back too, and are
// not commands.
void FakeDaemon::take(const std::string &text)
{
    std::istringstream words(text);
    std::string command, element, value;
    words >> command >> element >> value;
    // Only the first word is tested: "record(gain) 40" is dropped as an announcement, while "set
    // record(gain) 40" has its bracket in the second word and passes.
    if (command.find('(') != std::string::npos || command == "active")
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.push_back(text);
    }
    // Decided before this set is counted: with sets_before_silence at 1, the first set sees 0 and
    // is answered, the second sees 1 and is not. Commands are recorded in heard_ even when silent.
    const bool silent = !how_.answers ||
                        (how_.sets_before_silence >= 0 && sets_ >= how_.sets_before_silence);
    if (command == "set")
        ++sets_;
    if (silent)
        return;
    if (command == "state") {
        for (const auto &[name, held] : state_)
            peer_.send(ANNOUNCEMENT + name + " " + held);
        return;
    }
    if ((command != "set" && command != "add") || how_.refused.count(value))
        return;
    // An element not held here, such as monitor(gain), matches nothing and so is not announced.
    for (auto &[name, held] : state_) {
        if (name != element)
            continue;
        // A sum is held to the range: 30 plus 90 gives 100, and 0 plus -10 gives 0.
        if (command == "add")
            held = std::to_string(std::clamp(std::stoi(held) + std::stoi(value), 0, 100));
        else
            held = value == "+" ? (held == "line" ? "microphone" : "line") : value;
        peer_.send(ANNOUNCEMENT + name + " " + held);
    }
    // A selected port is followed by its side's gain.
    const auto side = element.substr(0, element.find('('));
    for (const auto &[name, held] : state_)
        if (element == side + "(port)" && name == side + "(gain)")
            peer_.send(ANNOUNCEMENT + name + " " + held);
}

bool wait_for_group_members(int count, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is a minimum, and it includes the test's own peer: one peer and one listening
    // auctl make 2.
    while (group_members() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
