// The udp command: argument parsing, set-up failures, binding and destination.
#include "udp_fixture.h"

#include <dirent.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <cctype>
#include <string>

namespace {

const char *const Usage = "wrong # args: should be either:\n"
                          "udp ?-myaddr addr? ?-myport myport? host port\n"
                          "udp -server ?-myaddr addr? port";

struct CommandCase {
    const char *script;
    int code;
    // The message; for TCL_OK, which gives a channel name, the channel's
    // destination as -toaddr and -toport give it.
    const char *result;
};

// A udp channel's name: "sock" and a descriptor number.
bool IsChannelName(const std::string &name)
{
    // At least one digit must follow, so "sock" alone is refused and "sock7" passes.
    if (name.size() <= 4 || name.compare(0, 4, "sock") != 0)
        return false;
    for (size_t i = 4; i < name.size(); i++)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// googletest prints a row through this operator, found because it shares the namespace of
// CommandCase; without it the row would show as raw bytes.
std::ostream &operator<<(std::ostream &out, const CommandCase &c)
{
    return out << c.script;
}

const CommandCase CommandCases[] = {
    {"udp", TCL_ERROR, Usage},
    {"udp -server", TCL_ERROR, Usage},
    {"udp somehost", TCL_ERROR, Usage},
    {"udp somehost 5010 extra", TCL_ERROR, Usage},
    {"udp somehost -myaddr a 5010", TCL_ERROR, Usage},
    {"udp -server 5010 extra", TCL_ERROR, Usage},
    {"udp -foo somehost 5010", TCL_ERROR,
     "bad option \"-foo\", must be -myaddr, -myport, or -server"},
    {"udp -serv 5010", TCL_ERROR, "bad option \"-serv\", must be -myaddr, -myport, or -server"},
    {"udp -myaddr", TCL_ERROR, "no argument given for -myaddr option"},
    {"udp -myport", TCL_ERROR, "no argument given for -myport option"},
    {"udp -server -myport 6000 5010", TCL_ERROR, "Option -myport is not valid for servers"},
    {"udp -myport abc 127.0.0.1 5010", TCL_ERROR, "expected integer but got \"abc\""},
    {"udp 127.0.0.1 abc", TCL_ERROR, "expected integer but got \"abc\""},
    {"udp 127.0.0.1 70000", TCL_ERROR, "couldn't open socket: port number too high"},
    {"udp no.such.host.invalid 5010", TCL_ERROR, "couldn't open udp socket: host is unreachable"},
    {"udp -myaddr no.such.host.invalid 127.0.0.1 5010", TCL_ERROR,
     "couldn't open udp socket: host is unreachable"},
    {"udp -server -myaddr 10.0.0.1 5010", TCL_ERROR,
     "couldn't open udp socket: cannot assign requested address"},
    {"udp -server -myport 0 5010", TCL_OK, "0.0.0.0 0"},
    {"udp 127.0.0.1 -1", TCL_OK, "127.0.0.1 65535"},  // a port keeps its low 16 bits
    {"udp 255.255.255.255 5010", TCL_OK, "255.255.255.255 5010"},
    {"udp localhost 5010", TCL_OK, "127.0.0.1 5010"},  // a host name is resolved
    {"udp -myaddr 10.0.0.1 -myport 6000 127.0.0.1 5010", TCL_OK, "127.0.0.1 5010"},
};

class UdpCommandTest : public UdpInterpTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(UdpCommandTest, GivesTheResultForItsArguments)
{
    const CommandCase &c = GetParam();
    TclOutcome outcome = Run(c.script);
    EXPECT_EQ(outcome.code, c.code) << outcome.result;
    if (c.code != TCL_OK) {
        EXPECT_EQ(outcome.result, c.result);
        return;
    }
    ASSERT_TRUE(IsChannelName(outcome.result)) << outcome.result;
    EXPECT_EQ(Ok("list [fconfigure " + outcome.result + " -toaddr] [fconfigure " + outcome.result + " -toport]"),
              c.result);
}

// The tests are named by row index, so a row put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, UdpCommandTest, ::testing::ValuesIn(CommandCases));

// Counts the process's open descriptors.
int OpenDescriptors()
{
    // The count also takes in ".", ".." and the descriptor opendir itself uses. This surplus of
    // three is constant, so only a comparison of two counts means something.
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr)
        count++;
    closedir(dir);
    return count;
}

using UdpSetUpTest = UdpInterpTest;

// The scripts fail for different reasons: an unknown destination, an unknown local address, an
// address that cannot be bound, and a port out of range. A descriptor left open by one raises the
// count at once; the final listing catches a channel still registered.
TEST_F(UdpSetUpTest, FailureLeavesNoSocketAndNoChannel)
{
    // The first lookup may load resolver modules; count from after it.
    Run("udp no.such.host.invalid 5010");
    int before = OpenDescriptors();
    for (const char *script : {"udp no.such.host.invalid 5010",
                               "udp -myaddr no.such.host.invalid 127.0.0.1 5010",
                               "udp -server -myaddr 10.0.0.1 5010", "udp 127.0.0.1 70000"}) {
        Fails(script);
        EXPECT_EQ(OpenDescriptors(), before) << script;
    }
    EXPECT_EQ(Ok("file channels sock*"), "");
}

// errorCode keeps only the latest error, so each failure is checked before the next script runs.
TEST_F(UdpSetUpTest, FailedSetUpSetsThePosixErrorCode)
{
    Fails("udp no.such.host.invalid 5010");
    EXPECT_EQ(Ok("set errorCode"), "POSIX EHOSTUNREACH {host is unreachable}");
    Fails("udp -server -myaddr 10.0.0.1 5010");
    EXPECT_EQ(Ok("set errorCode"),
              "POSIX EADDRNOTAVAIL {cannot assign requested address}");
}

TEST_F(UdpSetUpTest, ChannelIsNamedAfterItsDescriptorAndRegistered)
{
    std::string name = Open("225.2.0.1 5010");
    EXPECT_EQ(name, "sock" + std::to_string(ChannelFd(name)));
    EXPECT_EQ(Ok("file channels " + name), name);
}

// Bound to the group address, the socket receives on Linux only what is sent to that group, not
// unicast traffic for the port. Binding is not joining: -member still reads 0.
TEST_F(UdpSetUpTest, MulticastClientIsBoundToTheGroupAndSendsThere)
{
    std::string name = Open("225.2.0.1 5010");
    EXPECT_EQ(AddressText(BoundAddress(name)), "225.2.0.1:5010");
    EXPECT_EQ(Ok("fconfigure $c -toaddr"), "225.2.0.1");
    EXPECT_EQ(Ok("fconfigure $c -toport"), "5010");
    EXPECT_EQ(Ok("fconfigure $c -member"), "0");
}

TEST_F(UdpSetUpTest, SocketAllowsAddressReuse)
{
    std::string name = Open("225.2.0.1 5010");
    int on = 0;
    socklen_t length = sizeof on;
    ASSERT_EQ(getsockopt(ChannelFd(name), SOL_SOCKET, SO_REUSEADDR, &on, &length), 0);
    // Any nonzero value means the option is on. Both sockets need it before their bind, or the
    // second Open below would find the address in use.
    EXPECT_NE(on, 0);
    // A second channel on the same group and port, as two programs on one host.
    Open("225.2.0.1 5010");
}

TEST_F(UdpSetUpTest, ServerIsBoundToAnyAddressWithAnAllZeroDestination)
{
    std::string name = Open("-server 5010");
    EXPECT_EQ(AddressText(BoundAddress(name)), "0.0.0.0:5010");
    EXPECT_EQ(Ok("fconfigure $c -toaddr"), "0.0.0.0");
    EXPECT_EQ(Ok("fconfigure $c -toport"), "0");
}

// For a server -myaddr does choose the bound address, unlike for the unicast client below; the
// destination stays zero.
TEST_F(UdpSetUpTest, ServerIsBoundToItsOwnAddress)
{
    std::string name = Open("-server -myaddr 127.0.0.1 5010");
    EXPECT_EQ(AddressText(BoundAddress(name)), "127.0.0.1:5010");
    EXPECT_EQ(Ok("fconfigure $c -toaddr"), "0.0.0.0");
}

TEST_F(UdpSetUpTest, UnicastClientIsBoundToAnEphemeralPort)
{
    // The second round gives -myaddr and -myport, yet expects the same result: any address and a
    // port picked by the system. Linux by default picks from 32768 to 60999, so neither 5010 nor
    // 6000 comes up by chance.
    for (const char *args : {"127.0.0.1 5010", "-myaddr 127.0.0.1 -myport 6000 127.0.0.1 5010"}) {
        std::string name = Open(args);
        struct sockaddr_in bound = BoundAddress(name);
        EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY)) << args;
        EXPECT_NE(ntohs(bound.sin_port), 0) << args;
        EXPECT_NE(ntohs(bound.sin_port), 5010) << args;
        EXPECT_NE(ntohs(bound.sin_port), 6000) << args;
        EXPECT_EQ(Ok("fconfigure $c -toaddr"), "127.0.0.1") << args;
        EXPECT_EQ(Ok("fconfigure $c -toport"), "5010") << args;
    }
}

TEST_F(UdpSetUpTest, PortMayBeAServiceName)
{
    // Only the presence of both entries matters here. getservbyname may reuse one static record,
    // so after the second call dns may no longer describe domain.
    struct servent *dns = getservbyname("domain", "udp");
    struct servent *web = getservbyname("http", "tcp");
    if (dns == nullptr || web == nullptr)
        GTEST_SKIP() << "no service database with domain/udp and http/tcp";
    // -myport is looked up as a tcp service, the port as a udp one.
    Open("-myport http 127.0.0.1 domain");
    EXPECT_EQ(Ok("fconfigure $c -toport"), "53");
}

// Makes a host name resolve to the given address for this process alone, by
// mounting a hosts file of its own over /etc/hosts in a mount namespace of its own.
bool NameHost(const char *name, const char *address)
{
    // Needs the privilege to make a mount namespace. All mounts are made private first, or the
    // bind over /etc/hosts could spread to the namespace this one was copied from. The change is
    // not undone, so tests run later in this process see the same file.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    char path[] = "/tmp/udp_test_hosts_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    std::string entries = std::string(address) + " " + name + "\n";
    bool written = write(fd, entries.data(), entries.size()) ==
                   static_cast<ssize_t>(entries.size());
    close(fd);
    bool mounted = written && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    // The mount keeps the file itself alive, so its name in /tmp can go at once, whether or not
    // the mount worked.
    unlink(path);
    return mounted;
}

TEST_F(UdpSetUpTest, GroupGivenByNameIsBoundLikeAUnicastHostButTreatedAsMulticast)
{
    if (!NameHost("controlgroup", "225.2.0.1"))
        GTEST_SKIP() << "cannot give this process a hosts file of its own";
    // Only a dotted group is bound to; the options look at the destination.
    std::string name = Open("controlgroup 5010");
    struct sockaddr_in bound = BoundAddress(name);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_NE(ntohs(bound.sin_port), 5010);
    EXPECT_EQ(Ok("fconfigure $c -toaddr"), "225.2.0.1");
    // Joining works although the socket is not bound to the group, because the resolved
    // destination is a multicast address. TTL 0 keeps what is sent on this host.
    Ok("fconfigure $c -ttl 0 -member 1");
    EXPECT_EQ(Ok("fconfigure $c -member"), "1");
}

} // namespace
