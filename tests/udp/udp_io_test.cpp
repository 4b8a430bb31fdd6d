// Reading and writing datagrams through Tcl's I/O layer: one datagram is one line,
// one unbuffered write is one datagram, and the datagram's bytes pass unchanged.
#include "udp_fixture.h"

#include <fcntl.h>

#include <string>
#include <vector>

namespace {

// A channel on the daemon's group, configured as the control script configures it,
// and a controller-side socket that sends to the group and hears it.
class UdpGroupTest : public UdpInterpTest {
protected:
    void SetUp() override
    {
        UdpInterpTest::SetUp();
        Open("225.2.0.1 5010");
        Ok("fconfigure $c -ttl 0; fconfigure $c -buffering none; fconfigure $c -member 1");
    }

    // Sends one datagram to the group, as the controller does.
    void Send(const std::string &bytes) { controller.SendTo(bytes, "225.2.0.1", 5010); }

    DatagramPeer controller{0};
};

// A channel and a peer that only talk to each other, on loopback.
class UdpPairTest : public UdpInterpTest {
protected:
    void SetUp() override
    {
        UdpInterpTest::SetUp();
        Open("-server -myaddr 127.0.0.1 6001");
        Ok("fconfigure $c -buffering none -toaddr 127.0.0.1 -toport " +
           std::to_string(peer.Port()));
    }

    void Send(const std::string &bytes) { peer.SendTo(bytes, "127.0.0.1", 6001); }

    DatagramPeer peer{0};
};

TEST_F(UdpGroupTest, ADatagramWithoutLineEndIsOneLineThenEndOfData)
{
    const struct {
        const char *datagram;
        const char *gets;  // gets with a variable: the line's length, -1 for none
        const char *line_and_eof;
    } cases[] = {{"abc", "3", "abc 1"}, {"", "-1", "{} 1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datagram);
        // A gets that waited for a second datagram would hang here.
        Send(c.datagram);
        EXPECT_EQ(Ok("gets $c line"), c.gets);
        EXPECT_EQ(Ok("list $line [eof $c]"), c.line_and_eof);
        // End of data is not sticky, and is reported once: the next gets
        // reads the next datagram.
        Send("next");
        EXPECT_EQ(Ok("list [gets $c] [eof $c]"), "next 1");
    }
}

// Datagrams read by a readable handler that does one gets per event, as the
// control script reads, and the lines it gets with their end-of-data state.
struct ReadableEventCase {
    const char *what;
    std::vector<std::string> datagrams;
    const char *lines;  // {line eof} for each event
};

const ReadableEventCase READABLE_EVENT_CASES[] = {
    // Its end of data is reported by the next gets, at the next datagram's
    // event, without taking that datagram; the one after reads it.
    {"a datagram ending in a line end takes two events", {"abc\n", "def"}, "{abc 0} {{} 1} {def 1}"},
    {"two lines in one datagram come at two events", {"a\nb"}, "{a 0} {b 1}"},
    {"line ends are translated", {"crlf\r\n", "cr\r", "end"}, "{crlf 0} {{} 1} {cr 0} {{} 1} {end 1}"},
};

TEST_F(UdpGroupTest, ReadableEventsGiveTheLinesOfEachDatagram)
{
    Ok("fileevent $c readable {collect $c}");
    for (const ReadableEventCase &c : READABLE_EVENT_CASES) {
        SCOPED_TRACE(c.what);
        Ok("set ::lines {}");
        for (const std::string &datagram : c.datagrams)
            Send(datagram);
        EXPECT_EQ(Ok("wait_lines [llength {" + std::string(c.lines) + "}]"), c.lines);
    }
}

// A datagram longer than the buffer size is never cut: gets fails saying
// it was dropped, and the next datagram is read as usual.
TEST_F(UdpGroupTest, ADatagramLongerThanTheBufferSizeIsDroppedWholeAndSaid)
{
    const struct {
        int buffer_size;
        const char *outcome;  // of gets, for a 5000-byte datagram
    } cases[] = {{4096, "error: datagram of 5000 bytes dropped: longer than 4096"}, {8192, "5000"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buffer_size);
        Ok("fconfigure $c -buffersize " + std::to_string(c.buffer_size));
        Send(std::string(5000, 'y'));
        Send("next");
        EXPECT_EQ(Ok("if {[catch {gets $c} line]} {set _ \"error: $line\"} else {string length $line}"),
                  c.outcome);
        EXPECT_EQ(Ok("gets $c"), "next") << "nothing of the long datagram came as another";
    }
}

// A channel that drops its echoes never wakes its reader for a datagram it
// sent itself, looped back by the group; the same bytes from another socket
// on this host, and anything else, still arrive, also while its own is still awaited. A channel that only takes
// local senders still takes this host's.
TEST_F(UdpGroupTest, OwnEchoesAreDroppedBeforeTheReaderWakesAndOthersArrive)
{
    const struct {
        const char *options;
        const char *lines;  // {line eof} for each event
    } cases[] = {
        {"-dropechoes 0 -localonly 0", "{mine 1} {mine 1} {theirs 1}"},
        {"-dropechoes 1 -localonly 0", "{mine 1} {theirs 1}"},
        {"-dropechoes 1 -localonly 1", "{mine 1} {theirs 1}"},
        {"-dropechoes 0 -localonly 1", "{mine 1} {mine 1} {theirs 1}"},
        // Its own never comes back (sent to another port): the same bytes from
        // another port on this host are no echo, though the channel still
        // waits for one.
        {"-dropechoes 1 -localonly 1 -toport 5011", "{mine 1} {theirs 1}"},
    };
    Ok("fileevent $c readable {collect $c}");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        Ok(std::string("fconfigure $c ") + c.options + "; set ::lines {}");
        Ok("puts -nonewline $c mine");
        Send("mine");
        Send("theirs");
        EXPECT_EQ(Ok("wait_lines [llength {" + std::string(c.lines) + "}]"), c.lines);
    }
}

// A screening channel hands the datagrams waiting behind its own echo to
// its reader in the same readable event, up to eight of them, so that a
// command that came meanwhile needs no other wait; those past the bound come
// at the next turn of the event loop, though no datagram is left in the
// socket to wake it; a reader that closes the channel in the middle ends
// the round.
TEST_F(UdpGroupTest, OneReadableEventTakesTheDatagramsWaitingBehindAnEcho)
{
    const struct {
        int sent;
        const char *handler;
        size_t taken;  // in the first event
        size_t all;    // once the event loop has turned
    } cases[] = {
        {3, "lappend ::lines [gets $c]", 3, 3},
        {10, "lappend ::lines [gets $c]", 8, 10},
        {3, "lappend ::lines [gets $c]; if {[llength $::lines] == 2} {close $c}", 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.handler);
        Run("catch {close $c}");
        Open("225.2.0.1 5010");
        Ok("fconfigure $c -ttl 0 -buffering none -member 1 -dropechoes 1 -localonly 1; set ::lines {}");
        Ok(std::string("fileevent $c readable {") + c.handler + "}");
        Ok("puts -nonewline $c mine");  // its echo comes first
        for (int i = 0; i < c.sent; ++i)
            Send("line" + std::to_string(i));
        Tcl_DoOneEvent(TCL_FILE_EVENTS);
        EXPECT_EQ(Ok("llength $::lines"), std::to_string(c.taken));
        EXPECT_EQ(Ok("lindex $::lines 0"), "line0");
        Ok("set id [after 5000 {set ::timed_out 1}]");
        while (Ok("llength $::lines") != std::to_string(c.all) && Ok("info exists ::timed_out") == "0")
            Tcl_DoOneEvent(0);
        Ok("after cancel $id; unset -nocomplain ::timed_out");
        EXPECT_EQ(Ok("llength $::lines"), std::to_string(c.all)) << "datagrams were stranded";
        EXPECT_EQ(Ok("lindex $::lines end"), "line" + std::to_string(c.all - 1));
        Run("catch {close $c}");
    }
}

// A gets made without a readable event drops an echo too, and reads the
// datagram behind it; with only the echo waiting it finds nothing rather
// than wait, and the next gets reads the next datagram.
TEST_F(UdpGroupTest, GetsThatMeetsAnEchoReadsBehindItOrFindsNothing)
{
    Ok("fconfigure $c -dropechoes 1; puts -nonewline $c mine");
    Send("theirs");
    EXPECT_EQ(Ok("gets $c"), "theirs");
    Ok("puts -nonewline $c mine");
    EXPECT_EQ(Ok("list [gets $c line] $line [fblocked $c]"), "-1 {} 1");
    Send("later");
    EXPECT_EQ(Ok("gets $c"), "later");
}

TEST_F(UdpGroupTest, DatagramAfterANearlyFullBufferArrivesWhole)
{
    // After 4095 bytes the I/O layer's buffer has one byte left. A gets
    // offers it only for the end-of-data report; a raw read (the way a
    // stacked channel reads) offers it for the next datagram, from another
    // sender. The datagram is not cut: the rest comes at the next offer,
    // before end of data, and the sender named is the one who sent it.
    Send(std::string(4095, 'x'));
    EXPECT_EQ(Ok("string length [gets $c]"), "4095");
    DatagramPeer other{0};
    const std::string sent(4000, 'z');
    other.SendTo(sent, "225.2.0.1", 5010);
    Tcl_Channel chan = Tcl_GetChannel(interp, Ok("set c").c_str(), nullptr);
    ASSERT_NE(chan, nullptr);
    std::string received(4096, '#');
    ASSERT_EQ(Tcl_ReadRaw(chan, &received[0], 1), 1);
    ASSERT_EQ(Tcl_ReadRaw(chan, &received[1], 4095), 3999);
    EXPECT_EQ(received.substr(0, 4000), sent);
    EXPECT_EQ(Tcl_ReadRaw(chan, &received[0], 4096), 0);
    EXPECT_EQ(Ok("eof $c"), "1");
    EXPECT_EQ(Ok("fconfigure $c -fromport"), std::to_string(other.Port()));
}

TEST_F(UdpGroupTest, NonBlockingChannelGivesEachLineOneDatagramLate)
{
    Ok("fconfigure $c -blocking 0");
    Send("abc");
    EXPECT_EQ(Ok("list [gets $c] [fblocked $c]"), "{} 1");
    Send("def");
    EXPECT_EQ(Ok("list [gets $c] [eof $c]"), "abc 1");
    EXPECT_EQ(Ok("list [gets $c] [fblocked $c]"), "{} 1");
}

TEST_F(UdpGroupTest, EveryByteAbove127PassesUnchanged)
{
    std::string high;
    for (int byte = 0x80; byte <= 0xff; byte++)
        high.push_back(static_cast<char>(byte));
    Send(high);
    // Read: each byte becomes the character of the same code.
    EXPECT_EQ(Ok("set codes {}; foreach ch [split [gets $c] {}] {lappend codes [scan $ch %c]}; "
                 "list [llength $codes] [lindex $codes 0] [lindex $codes end]"),
              "128 128 255");
    EXPECT_EQ(Ok("set ok 1; for {set i 0} {$i < 128} {incr i} {"
                 "  if {[lindex $codes $i] != 128 + $i} {set ok 0}}; set ok"),
              "1");
    // Written: each character of code 128..255 goes out as that byte.
    DatagramPeer listener("225.2.0.1", 5010);
    Ok("set text {}; for {set i 128} {$i < 256} {incr i} {append text [format %c $i]}; "
       "puts -nonewline $c $text");
    std::string received;
    ASSERT_TRUE(listener.Receive(&received));
    EXPECT_EQ(received, high);
}

TEST_F(UdpGroupTest, ControlScriptExchangeWorks)
{
    // What the daemon does: one gets per readable event, one puts -nonewline per
    // message, with the controller listening on the group.
    Ok("fileevent $c readable {collect $c}");
    Send("*/au_ctrl/* set record(gain) 40");
    Send("*/au_ctrl/* active");
    EXPECT_EQ(Ok("wait_lines 2"), "{{*/au_ctrl/* set record(gain) 40} 1} {{*/au_ctrl/* active} 1}");
    DatagramPeer listener("225.2.0.1", 5010);
    Ok("puts -nonewline $c {*/keb/* record(gain) 40}");
    std::string received;
    ASSERT_TRUE(listener.Receive(&received));
    EXPECT_EQ(received, "*/keb/* record(gain) 40");
}

TEST_F(UdpPairTest, EachWriteOfTheIOLayerIsOneDatagram)
{
    const struct {
        const char *script;
        std::vector<std::string> datagrams;
    } cases[] = {
        // The line end is a write of its own.
        {"puts $c hello", {"hello", "\n"}},
        // A long write goes out in buffer-sized pieces.
        {"puts -nonewline $c [string repeat w 5000]", {std::string(4096, 'w'), std::string(904, 'w')}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        Ok(c.script);
        for (const std::string &expected : c.datagrams) {
            std::string received;
            ASSERT_TRUE(peer.Receive(&received));
            EXPECT_EQ(received, expected);
        }
    }
}

TEST_F(UdpPairTest, SenderIsListedAsFromAddressAndPort)
{
    EXPECT_EQ(Ok("fconfigure $c -fromaddr"), "0.0.0.0");
    EXPECT_EQ(Ok("fconfigure $c -fromport"), "0");
    Send("ping");
    EXPECT_EQ(Ok("gets $c"), "ping");
    EXPECT_EQ(Ok("fconfigure $c -fromaddr"), "127.0.0.1");
    EXPECT_EQ(Ok("fconfigure $c -fromport"), std::to_string(peer.Port()));
}

TEST_F(UdpPairTest, HighSenderPortIsListedUnsigned)
{
    DatagramPeer high(65535);
    high.SendTo("from the top", "127.0.0.1", 6001);
    EXPECT_EQ(Ok("gets $c"), "from the top");
    EXPECT_EQ(Ok("fconfigure $c -fromport"), "65535");
}

TEST_F(UdpPairTest, TwoChannelsExchangeDatagrams)
{
    Ok("set server $c");
    Open("127.0.0.1 6001");
    Ok("fconfigure $c -buffering none; puts -nonewline $c question");
    EXPECT_EQ(Ok("gets $server"), "question");
    // The server answers whoever asked, as -fromaddr and -fromport name them.
    Ok("fconfigure $server -toaddr [fconfigure $server -fromaddr] "
       "-toport [fconfigure $server -fromport]; puts -nonewline $server answer");
    EXPECT_EQ(Ok("gets $c"), "answer");
    EXPECT_EQ(Ok("fconfigure $c -fromport"), "6001");
}

TEST_F(UdpInterpTest, ServerCannotSendBeforeItHasADestinationPort)
{
    Open("-server 6001");
    Ok("fconfigure $c -buffering none");
    EXPECT_EQ(Fails("puts -nonewline $c lost"), "error writing \"" + Ok("set c") +
                                                    "\": invalid argument");
    DatagramPeer peer(0);
    Ok("fconfigure $c -toaddr 127.0.0.1 -toport " + std::to_string(peer.Port()) +
       "; puts -nonewline $c found");
    std::string received;
    ASSERT_TRUE(peer.Receive(&received));
    EXPECT_EQ(received, "found");
}

TEST_F(UdpInterpTest, CloseReleasesTheSocket)
{
    std::string name = Open("-server 6001");
    int fd = ChannelFd(name);
    Ok("close $c");
    EXPECT_EQ(Ok("file channels sock*"), "");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

} // namespace
