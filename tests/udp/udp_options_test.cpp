// The udp channel's options through fconfigure: values set and listed, their
// failures, and the group memberships they make.
#include "udp_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace {

const char *const Multicast = "225.2.0.1 5010";
const char *const Unicast = "127.0.0.1 5010";

// What an unknown option is told: the I/O layer's options, then the channel's own
// that apply to it, the settable ones for a setting, all of them for a reading.
const char *const IoLayerOptions =
    "\": should be one of -blocking, -buffering, -buffersize, -encoding, -eofchar, -translation, ";
const std::string MulticastSettable =
    std::string(IoLayerOptions) + "-toport, -toaddr, -ttl, -loopback, -member, -broadcast, -localonly, or -dropechoes";
const std::string UnicastSettable = std::string(IoLayerOptions) + "-toport, -toaddr, -broadcast, -localonly, or -dropechoes";
const std::string MulticastReadable =
    std::string(IoLayerOptions) +
    "-toport, -toaddr, -fromport, -fromaddr, -ttl, -loopback, -member, -broadcast, -localonly, or -dropechoes";
const std::string UnicastReadable =
    std::string(IoLayerOptions) + "-toport, -toaddr, -fromport, -fromaddr, -broadcast, -localonly, or -dropechoes";

const char *const TtlRule = "\" for -ttl: must be a whole number from 0 to 255";
const char *const PortRule = "\" for -toport: must be a whole number from 1 to 65535";
const char *const AddressRule =
    "\" for -toaddr: must be an IPv4 address or a host name that resolves to one";

// The message for a value an option refuses.
std::string BadValue(const char *value, const char *rule)
{
    return std::string("bad value \"") + value + rule;
}

// Changes the socket's membership behind the channel's back; errno on failure.
int ChangeMembership(int fd, const char *group, int option)
{
    struct ip_mreq request = {};
    request.imr_multiaddr.s_addr = inet_addr(group);
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, option, &request, sizeof request) == 0 ? 0 : errno;
}

struct SetCase {
    const char *channel; // udp arguments
    const char *setting; // fconfigure arguments
    const char *option;  // the option read back
    const char *value;
};

std::ostream &operator<<(std::ostream &out, const SetCase &c)
{
    return out << c.channel << " / " << c.setting;
}

const SetCase SetCases[] = {
    {Multicast, "-ttl 0", "-ttl", "0"},
    {Multicast, "-ttl 5 -ttl 255", "-ttl", "255"},
    // Decimal, whatever the leading zeros: 010 is ten, not eight.
    {Multicast, "-ttl 010", "-ttl", "10"},
    {Unicast, "-toport 40000", "-toport", "40000"},
    {Unicast, "-toport 1", "-toport", "1"},
    {Unicast, "-toport 65535", "-toport", "65535"},
    {Multicast, "-toport 6000", "-toaddr", "225.2.0.1"},
    {Unicast, "-toaddr 127.0.0.2", "-toaddr", "127.0.0.2"},
    {Unicast, "-toaddr localhost", "-toaddr", "127.0.0.1"},
    {Unicast, "-toaddr 255.255.255.255", "-toaddr", "255.255.255.255"},
    // The short forms of an IPv4 address are addresses too.
    {Unicast, "-toaddr 127.2", "-toaddr", "127.0.0.2"},
    {Unicast, "-toaddr 127.0.0.2", "-toport", "5010"},
    {Unicast, "-toaddr 225.2.0.3", "-member", "1"},
    {Multicast, "-loopback 0", "-loopback", "0"},
    {Multicast, "-loopback off -loopback yes", "-loopback", "1"},
    {Multicast, "-member 1", "-member", "1"},
    {Multicast, "-member 1 -member 1", "-member", "1"},
    {Multicast, "-member true -member no", "-member", "0"},
    {Multicast, "-member 0", "-member", "0"},
    {Unicast, "-broadcast 1", "-broadcast", "1"},
    {Multicast, "-broadcast on -broadcast 0", "-broadcast", "0"},
    {Multicast, "-localonly 1", "-localonly", "1"},
    {Unicast, "-localonly yes -localonly 0", "-localonly", "0"},
    {Multicast, "-dropechoes 1", "-dropechoes", "1"},
    {Multicast, "-dropechoes 1 -dropechoes off", "-dropechoes", "0"},
};

class UdpSetOptionTest : public UdpInterpTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(UdpSetOptionTest, ListsTheValueSet)
{
    const SetCase &c = GetParam();
    Open(c.channel);
    Ok(std::string("fconfigure $c ") + c.setting);
    EXPECT_EQ(Ok(std::string("fconfigure $c ") + c.option), c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, UdpSetOptionTest, ::testing::ValuesIn(SetCases));

struct FailCase {
    const char *channel;
    const char *arguments; // fconfigure arguments: a setting, or an option to read
    std::string message;
};

std::ostream &operator<<(std::ostream &out, const FailCase &c)
{
    return out << c.channel << " / " << c.arguments;
}

const FailCase FailCases[] = {
    // Values out of range or no number are refused, never cut to fit.
    {Multicast, "-ttl 300", BadValue("300", TtlRule)},
    {Multicast, "-ttl 256", BadValue("256", TtlRule)},
    {Multicast, "-ttl -1", BadValue("-1", TtlRule)},
    {Multicast, "-ttl abc", BadValue("abc", TtlRule)},
    {Multicast, "-ttl {}", BadValue("", TtlRule)},
    {Multicast, "-ttl 0x10", BadValue("0x10", TtlRule)},
    {Multicast, "-ttl {5 }", BadValue("5 ", TtlRule)},
    {Multicast, "-ttl 99999999999999999999", BadValue("99999999999999999999", TtlRule)},
    {Unicast, "-toport 70000", BadValue("70000", PortRule)},
    {Unicast, "-toport 65536", BadValue("65536", PortRule)},
    {Unicast, "-toport 0", BadValue("0", PortRule)},
    {Unicast, "-toport abc", BadValue("abc", PortRule)},
    {Unicast, "-toport -5010", BadValue("-5010", PortRule)},
    {Multicast, "-toport 5010x", BadValue("5010x", PortRule)},
    {Unicast, "-toaddr nosuchhost.invalid", BadValue("nosuchhost.invalid", AddressRule)},
    {Unicast, "-toaddr {}", BadValue("", AddressRule)},
    {Unicast, "-toaddr 300.1.2.3", BadValue("300.1.2.3", AddressRule)},
    // What follows a blank is not dropped: the text is no address.
    {Unicast, "-toaddr {127.0.0.2 junk}", BadValue("127.0.0.2 junk", AddressRule)},
    {Unicast, "-toaddr \"127.0.0.2\t\"", BadValue("127.0.0.2\t", AddressRule)},
    {Unicast, "-ttl 0", "valid only for multicast sockets"},
    {Unicast, "-loopback 1", "valid only for multicast sockets"},
    {Unicast, "-member 1", "valid only for multicast sockets"},
    {Unicast, "-ttl", "valid only for multicast sockets"},
    {Unicast, "-loopback", "valid only for multicast sockets"},
    {Unicast, "-member", "valid only for multicast sockets"},
    {Multicast, "-loopback maybe", "expected boolean value but got \"maybe\""},
    {Multicast, "-member maybe", "expected boolean value but got \"maybe\""},
    {Unicast, "-broadcast maybe", "expected boolean value but got \"maybe\""},
    {Multicast, "-fromport 5", "bad option \"-fromport" + MulticastSettable},
    {Multicast, "-fromaddr 1.2.3.4", "bad option \"-fromaddr" + MulticastSettable},
    {Unicast, "-fromport 5", "bad option \"-fromport" + UnicastSettable},
    {Unicast, "-nosuch 1", "bad option \"-nosuch" + UnicastSettable},
    {Multicast, "-nosuch 1", "bad option \"-nosuch" + MulticastSettable},
    {Unicast, "-nosuch", "bad option \"-nosuch" + UnicastReadable},
    {Multicast, "-nosuch", "bad option \"-nosuch" + MulticastReadable},
    // Names are exact: no abbreviation, no other case.
    {Multicast, "-tt 1", "bad option \"-tt" + MulticastSettable},
    {Multicast, "-TTL", "bad option \"-TTL" + MulticastReadable},
    // The socket never joined, and the platform refuses to leave.
    {Multicast, "-toaddr 225.2.0.2",
     "could not leave multicast group: cannot assign requested address"},
};

class UdpOptionFailureTest : public UdpInterpTest,
                             public ::testing::WithParamInterface<FailCase> {};

TEST_P(UdpOptionFailureTest, FailsWithItsMessage)
{
    const FailCase &c = GetParam();
    Open(c.channel);
    std::string before = Ok("fconfigure $c");
    EXPECT_EQ(Fails(std::string("fconfigure $c ") + c.arguments), c.message);
    EXPECT_EQ(Ok("fconfigure $c"), before);
}

INSTANTIATE_TEST_SUITE_P(Table, UdpOptionFailureTest, ::testing::ValuesIn(FailCases));

TEST_F(UdpInterpTest, ConfiguredControlChannelListsEveryOption)
{
    Open(Multicast);
    Ok("fconfigure $c -ttl 0; fconfigure $c -buffering none; fconfigure $c -member 1");
    EXPECT_EQ(Ok("fconfigure $c"),
              "-blocking 1 -buffering none -buffersize 4096 -encoding iso8859-1 "
              "-eofchar {{} {}} -translation {auto lf} -toport 5010 -toaddr 225.2.0.1 "
              "-fromport 0 -fromaddr 0.0.0.0 -ttl 0 -loopback 1 -member 1 -broadcast 0 -localonly 0 -dropechoes 0");
}

TEST_F(UdpInterpTest, ServerListsNoMulticastOptions)
{
    Open("-server 6001");
    EXPECT_EQ(Ok("fconfigure $c"),
              "-blocking 1 -buffering full -buffersize 4096 -encoding iso8859-1 "
              "-eofchar {{} {}} -translation {auto lf} -toport 0 -toaddr 0.0.0.0 "
              "-fromport 0 -fromaddr 0.0.0.0 -broadcast 0 -localonly 0 -dropechoes 0");
}

TEST_F(UdpInterpTest, MemberJoinsAndLeavesTheGroup)
{
    int fd = ChannelFd(Open(Multicast));
    Ok("fconfigure $c -member 1");
    // Joined: a second join by hand is refused.
    EXPECT_EQ(ChangeMembership(fd, "225.2.0.1", IP_ADD_MEMBERSHIP), EADDRINUSE);
    Ok("fconfigure $c -member 0");
    EXPECT_EQ(ChangeMembership(fd, "225.2.0.1", IP_DROP_MEMBERSHIP), EADDRNOTAVAIL);
}

// A membership change the kernel refuses, because the same change was made
// on the socket by hand first: the message, the error code, and what the
// channel then says it is.
struct MembershipFailure {
    const char *script;      // the change asked for
    const char *open;        // the channel's udp arguments
    const char *before;      // run before the change by hand
    const char *group;       // changed by hand
    int change;              // IP_ADD_MEMBERSHIP or IP_DROP_MEMBERSHIP
    const char *message;
    const char *error_code;
    const char *state;       // the script, then what it gives after the failure
    const char *state_after;
};

std::ostream &operator<<(std::ostream &out, const MembershipFailure &f)
{
    return out << f.script;
}

const MembershipFailure MembershipFailures[] = {
    // One line each, worded as -toaddr words them.
    {"fconfigure $c -member 1", Multicast, "", "225.2.0.1", IP_ADD_MEMBERSHIP,
     "could not join multicast group: address already in use",
     "POSIX EADDRINUSE {address already in use}", "fconfigure $c -member", "0"},
    {"fconfigure $c -member 0", Multicast, "fconfigure $c -member 1", "225.2.0.1", IP_DROP_MEMBERSHIP,
     "could not leave multicast group: cannot assign requested address",
     "POSIX EADDRNOTAVAIL {cannot assign requested address}", "fconfigure $c -member", "1"},
    // A new group that cannot be joined is still the destination.
    {"fconfigure $c -toaddr 225.2.0.9", Unicast, "", "225.2.0.9", IP_ADD_MEMBERSHIP,
     "could not join multicast group: address already in use", "POSIX EADDRINUSE {address already in use}",
     "list [fconfigure $c -toaddr] [fconfigure $c -member]", "225.2.0.9 0"},
};

class UdpMembershipFailureTest : public UdpInterpTest,
                                 public ::testing::WithParamInterface<MembershipFailure> {};

TEST_P(UdpMembershipFailureTest, IsReportedAndLeavesTheChannelAsItWas)
{
    const MembershipFailure &f = GetParam();
    int fd = ChannelFd(Open(f.open));
    Ok(f.before);
    ASSERT_EQ(ChangeMembership(fd, f.group, f.change), 0);
    EXPECT_EQ(Fails(f.script), f.message);
    EXPECT_EQ(Ok("set errorCode"), f.error_code);
    EXPECT_EQ(Ok(f.state), f.state_after);
}

INSTANTIATE_TEST_SUITE_P(Table, UdpMembershipFailureTest, ::testing::ValuesIn(MembershipFailures));

TEST_F(UdpInterpTest, ToAddrMovesTheMembershipToTheNewGroup)
{
    int fd = ChannelFd(Open(Multicast));
    Ok("fconfigure $c -member 1");
    Ok("fconfigure $c -toaddr 225.2.0.2");
    EXPECT_EQ(Ok("fconfigure $c -member"), "1");
    EXPECT_EQ(ChangeMembership(fd, "225.2.0.1", IP_DROP_MEMBERSHIP), EADDRNOTAVAIL);
    EXPECT_EQ(ChangeMembership(fd, "225.2.0.2", IP_DROP_MEMBERSHIP), 0);
}

TEST_F(UdpInterpTest, ToAddrThatDoesNotResolveKeepsTheGroupJoined)
{
    int fd = ChannelFd(Open(Multicast));
    Ok("fconfigure $c -member 1");
    EXPECT_EQ(Fails("fconfigure $c -toaddr nosuchhost.invalid"),
              BadValue("nosuchhost.invalid", AddressRule));
    EXPECT_EQ(Ok("list [fconfigure $c -toaddr] [fconfigure $c -member]"), "225.2.0.1 1");
    // Still joined: a second join by hand is refused.
    EXPECT_EQ(ChangeMembership(fd, "225.2.0.1", IP_ADD_MEMBERSHIP), EADDRINUSE);
}

TEST_F(UdpInterpTest, ToAddrToAUnicastHostLeavesTheGroup)
{
    int fd = ChannelFd(Open(Multicast));
    Ok("fconfigure $c -member 1");
    Ok("fconfigure $c -toaddr 127.0.0.1");
    EXPECT_EQ(ChangeMembership(fd, "225.2.0.1", IP_DROP_MEMBERSHIP), EADDRNOTAVAIL);
    EXPECT_EQ(Fails("fconfigure $c -member"), "valid only for multicast sockets");
}

// A channel whose descriptor has been replaced by one that is no socket, so that
// reading its socket options fails.
class UdpUnreadableOptionTest : public UdpInterpTest {
protected:
    void Break(const char *udpArgs)
    {
        int fd = ChannelFd(Open(udpArgs));
        int devNull = open("/dev/null", O_RDWR);
        ASSERT_GE(devNull, 0);
        ASSERT_EQ(dup2(devNull, fd), fd);
        close(devNull);
    }
};

TEST_F(UdpUnreadableOptionTest, SingleOptionFailsWithTheReason)
{
    Break(Multicast);
    const std::pair<const char *, const char *> rows[] = {
        {"-ttl", "could not retrieve ttl: socket operation on non-socket"},
        {"-loopback", "could not retrieve loopback: socket operation on non-socket"},
        {"-broadcast", "could not retrieve broadcast: socket operation on non-socket"},
    };
    for (const auto &[option, message] : rows) {
        EXPECT_EQ(Fails(std::string("fconfigure $c ") + option), message) << option;
        EXPECT_EQ(Ok("set errorCode"), "POSIX ENOTSOCK {socket operation on non-socket}")
            << option;
    }
    // What the channel keeps itself still reads.
    EXPECT_EQ(Ok("fconfigure $c -member"), "0");
}

TEST_F(UdpUnreadableOptionTest, ListingFailsWithTheFirstFailure)
{
    Break(Multicast);
    EXPECT_EQ(Fails("fconfigure $c"), "could not retrieve ttl: socket operation on non-socket");
    Break(Unicast);
    EXPECT_EQ(Fails("fconfigure $c"),
              "could not retrieve broadcast: socket operation on non-socket");
}

TEST_F(UdpUnreadableOptionTest, SettingFailsWithTheReason)
{
    Break(Multicast);
    const std::pair<const char *, const char *> rows[] = {
        {"-ttl 0", "could not change ttl: socket operation on non-socket"},
        {"-loopback 0", "could not change loopback: socket operation on non-socket"},
        {"-broadcast 1", "could not change broadcast: socket operation on non-socket"},
        {"-member 1", "could not join multicast group: socket operation on non-socket"},
    };
    for (const auto &[setting, message] : rows) {
        EXPECT_EQ(Fails(std::string("fconfigure $c ") + setting), message) << setting;
        EXPECT_EQ(Ok("set errorCode"), "POSIX ENOTSOCK {socket operation on non-socket}")
            << setting;
    }
    EXPECT_EQ(Ok("fconfigure $c -member"), "0");
}

// A caller without an interpreter (a C caller of Tcl_SetChannelOption) gets the
// failure and errno EINVAL, and the channel stays as it was.
TEST_F(UdpInterpTest, RefusalWithoutAnInterpreterSetsErrno)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, Open(Multicast).c_str(), nullptr);
    ASSERT_NE(chan, nullptr);
    const std::pair<const char *, const char *> rows[] = {
        {"-ttl", "300"}, {"-toport", "0"}, {"-toaddr", "nosuchhost.invalid"}, {"-nosuch", "1"}};
    for (const auto &[option, value] : rows) {
        Tcl_SetErrno(0);
        EXPECT_EQ(Tcl_SetChannelOption(nullptr, chan, option, value), TCL_ERROR) << option;
        EXPECT_EQ(Tcl_GetErrno(), EINVAL) << option;
    }
    EXPECT_EQ(Ok("list [fconfigure $c -ttl] [fconfigure $c -toport] [fconfigure $c -toaddr]"),
              "1 5010 225.2.0.1");
}

} // namespace
