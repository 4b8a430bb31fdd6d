// Shared by the udp tests: an interpreter with the udp command, and a plain
// datagram socket to talk to udp channels from outside the interpreter.
#pragma once

#include <netinet/in.h>
#include <tcl.h>

#include <gtest/gtest.h>

#include <string>

// What a script returned: its completion code and the interpreter's result.
struct TclOutcome {
    int code;
    std::string result;
};

// A fresh interpreter with udp registered, as the daemon starts one. Tcl_FindExecutable
// is never called, so the system encoding stays iso8859-1, as in the daemon.
class UdpInterpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Evaluates a script at global level.
    TclOutcome Run(const std::string &script);
    // Evaluates a script that must succeed and returns its result.
    std::string Ok(const std::string &script);
    // Evaluates a script that must fail and returns its message.
    std::string Fails(const std::string &script);
    // Opens a channel with the given udp arguments; stores its name in the Tcl variable c.
    std::string Open(const std::string &udpArgs);
    // The socket descriptor behind a channel, as its get-handle operation gives it.
    int ChannelFd(const std::string &name);
    // The local address a channel's socket is bound to.
    struct sockaddr_in BoundAddress(const std::string &name);

    Tcl_Interp *interp = nullptr;
};

// A plain IPv4 datagram socket on loopback.
class DatagramPeer {
public:
    // Binds to 127.0.0.1 and the port given (0: an ephemeral one).
    explicit DatagramPeer(int port = 0);
    // Binds to a group's address and port and joins the group, as a controller would.
    DatagramPeer(const char *group, int port);
    ~DatagramPeer();
    DatagramPeer(const DatagramPeer &) = delete;
    DatagramPeer &operator=(const DatagramPeer &) = delete;

    // Sends bytes as one datagram.
    void SendTo(const std::string &bytes, const char *addr, int port);
    // Waits for one datagram (a few seconds at most); false when none came.
    bool Receive(std::string *bytes);
    int Port() const;

private:
    void Bind(const char *addr, int port);
    int fd_;
};

// The dotted form and port of a socket address, for messages and comparisons.
std::string AddressText(const struct sockaddr_in &addr);
