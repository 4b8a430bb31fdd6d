/*
 * Drives udp channels from both ends: Tcl scripts evaluated in a per-test interpreter on one side,
 * raw IPv4 sockets on the other. Ok, Fails and Open all go through Run, and the last channel
 * opened stays reachable as the global variable c between calls. ChannelFd leads from a channel
 * name down to its descriptor, which BoundAddress then queries. Most failures here are recorded
 * without stopping the caller, so a helper still returns a value after one.
 */
#include "udp_fixture.h"

#include "udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Readable-event helpers for the scripts under test: collect is a readable handler
// that does one gets per event and records the line and eof; wait_lines runs the
// event loop until n records exist, giving up after a deadline so a missing
// datagram fails the test instead of hanging it.
const char *const EventHelpers = R"tcl(
    set ::lines {}
    proc collect {chan} {
        set line [gets $chan]
        lappend ::lines [list $line [eof $chan]]
        incr ::tick
    }
    proc wait_lines {n} {
        set id [after 5000 {set ::timed_out 1; incr ::tick}]
        while {[llength $::lines] < $n && ![info exists ::timed_out]} {
            vwait ::tick
        }
        after cancel $id
        unset -nocomplain ::timed_out
        return $::lines
    }
)tcl";

// How long a peer waits for a datagram before reporting that none came.
constexpr int PeerReceiveMs = 5000;

} // namespace

void UdpInterpTest::SetUp()
{
    interp = Tcl_CreateInterp();
    ASSERT_EQ(udp_init(interp), TCL_OK);
    Ok(EventHelpers);
}

void UdpInterpTest::TearDown()
{
    // Deleting the interpreter also drops its registered channels, which frees fixed ports such as
    // 6001 for the next test.
    Tcl_DeleteInterp(interp);
}

TclOutcome UdpInterpTest::Run(const std::string &script)
{
    int code = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    // The result is copied at once, because the next evaluation replaces it in the interpreter.
    return {code, Tcl_GetStringResult(interp)};
}

std::string UdpInterpTest::Ok(const std::string &script)
{
    TclOutcome outcome = Run(script);
    EXPECT_EQ(outcome.code, TCL_OK) << script << "\n-> " << outcome.result;
    return outcome.result;
}

std::string UdpInterpTest::Fails(const std::string &script)
{
    TclOutcome outcome = Run(script);
    EXPECT_EQ(outcome.code, TCL_ERROR) << script << "\n-> " << outcome.result;
    return outcome.result;
}

std::string UdpInterpTest::Open(const std::string &udpArgs)
{
    // If udp fails, the set never runs: c keeps its old value and the error message is returned in
    // place of a name.
    return Ok("set c [udp " + udpArgs + "]");
}

int UdpInterpTest::ChannelFd(const std::string &name)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, name.c_str(), nullptr);
    EXPECT_NE(chan, nullptr) << name;
    ClientData handle = nullptr;
    // The handle is a descriptor number carried in a pointer-sized value, hence the cast through
    // intptr_t below.
    if (chan == nullptr || Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK)
        return -1;
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

struct sockaddr_in UdpInterpTest::BoundAddress(const std::string &name)
{
    struct sockaddr_in addr = {};
    socklen_t length = sizeof addr;
    EXPECT_EQ(getsockname(ChannelFd(name), reinterpret_cast<struct sockaddr *>(&addr), &length),
              0);
    return addr;
}

DatagramPeer::DatagramPeer(int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0))
{
    Bind("127.0.0.1", port);
}

DatagramPeer::DatagramPeer(const char *group, int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0))
{
    int on = 1;
    // Must come before the bind, since a channel under test may already hold the same group
    // address and port.
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    Bind(group, port);
    struct ip_mreq request = {};
    request.imr_multiaddr.s_addr = inet_addr(group);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    EXPECT_EQ(setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request), 0);
}

DatagramPeer::~DatagramPeer()
{
    close(fd_);
}

void DatagramPeer::Bind(const char *addr, int port)
{
    EXPECT_GE(fd_, 0);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = inet_addr(addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr *>(&local), sizeof local), 0)
        << addr << ":" << port;
}

void DatagramPeer::SendTo(const std::string &bytes, const char *addr, int port)
{
    struct sockaddr_in dest = {};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(static_cast<uint16_t>(port));
    dest.sin_addr.s_addr = inet_addr(addr);
    ssize_t sent = sendto(fd_, bytes.data(), bytes.size(), 0,
                          reinterpret_cast<struct sockaddr *>(&dest), sizeof dest);
    // An empty datagram is valid: sendto then returns 0, which equals the size.
    EXPECT_EQ(sent, static_cast<ssize_t>(bytes.size()));
}

bool DatagramPeer::Receive(std::string *bytes)
{
    struct pollfd ready = {fd_, POLLIN, 0};
    if (poll(&ready, 1, PeerReceiveMs) != 1)
        return false;
    // Larger than the biggest IPv4 UDP payload, 65507 bytes, so recv cannot cut a datagram.
    char buf[70000];
    ssize_t count = recv(fd_, buf, sizeof buf, 0);
    // A count of 0 is an empty datagram, not a failure, and gives true with an empty string.
    if (count < 0)
        return false;
    bytes->assign(buf, static_cast<size_t>(count));
    return true;
}

int DatagramPeer::Port() const
{
    struct sockaddr_in addr = {};
    socklen_t length = sizeof addr;
    getsockname(fd_, reinterpret_cast<struct sockaddr *>(&addr), &length);
    // Asking the kernel gives the real port even when 0 was requested; ntohs is unsigned, so 65535
    // stays 65535.
    return ntohs(addr.sin_port);
}

std::string AddressText(const struct sockaddr_in &addr)
{
    // inet_ntoa returns a static buffer that its next call overwrites, so the text is copied
    // immediately.
    return std::string(inet_ntoa(addr.sin_addr)) + ":" + std::to_string(ntohs(addr.sin_port));
}
