// The input operation called directly, with offers the I/O layer makes only in
// particular buffer states.
#include "udp.h"
#include "udp_fixture.h"

#include <poll.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

class UdpInputTest : public UdpInterpTest {
protected:
    void SetUp() override
    {
        UdpInterpTest::SetUp();
        std::string name = Open("-server -myaddr 127.0.0.1 6001");
        Tcl_Channel chan = Tcl_GetChannel(interp, name.c_str(), nullptr);
        ASSERT_NE(chan, nullptr);
        input = Tcl_ChannelInputProc(Tcl_GetChannelType(chan));
        instance = Tcl_GetChannelInstanceData(chan);
    }

    // Calls the input operation with an offer of size bytes at buf.
    int Input(char *buf, int size)
    {
        error_code = -1;
        return input(instance, buf, size, &error_code);
    }

    void Send(const std::string &bytes) { peer.SendTo(bytes, "127.0.0.1", 6001); }

    static std::string Pattern(size_t size)
    {
        std::string bytes;
        for (size_t i = 0; i < size; i++)
            bytes.push_back(static_cast<char>('a' + i % 26));
        return bytes;
    }

    Tcl_DriverInputProc *input = nullptr;
    ClientData instance = nullptr;
    int error_code = -1;
    DatagramPeer peer{0};
};

TEST_F(UdpInputTest, DeliversOneDatagramThenReportsEndOfData)
{
    Send("first");
    Send("second");
    char buf[4096];
    ASSERT_EQ(Input(buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "first");
    EXPECT_EQ(error_code, 0);
    // End of data, without taking the waiting datagram.
    EXPECT_EQ(Input(buf, sizeof buf), 0);
    EXPECT_EQ(error_code, EAGAIN);
    ASSERT_EQ(Input(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "second");
}

TEST_F(UdpInputTest, WritesNothingBeyondTheOffer)
{
    Send(std::string(100, 'd'));
    std::vector<char> buf(100, '#');
    ASSERT_EQ(Input(buf.data(), 10), 10);
    EXPECT_EQ(std::string(buf.begin() + 10, buf.end()), std::string(90, '#'));
}

TEST_F(UdpInputTest, ZeroOfferTakesNothing)
{
    Send("kept");
    char buf[4096];
    EXPECT_EQ(Input(buf, 0), 0);
    ASSERT_EQ(Input(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "kept");
}

// An offer shorter than the datagram, as the I/O layer makes when its buffer
// is partly filled: the offers given in turn, and what each must take.
struct ShortOfferCase {
    const char *what;
    size_t size;              // of the datagram sent
    std::vector<int> offers;  // in bytes, one call each
    std::vector<int> counts;  // what each call hands over
};

const ShortOfferCase SHORT_OFFER_CASES[] = {
    {"the rest comes at the next call", 3000, {1, 4096}, {1, 2999}},
    {"the rest comes in pieces as offered", 300, {100, 150, 4096}, {100, 150, 50}},
    {"a datagram of the buffer size fits", 4096, {100, 4096}, {100, 3996}},
};

TEST_F(UdpInputTest, ShortOfferDoesNotCutTheDatagram)
{
    for (const ShortOfferCase &c : SHORT_OFFER_CASES) {
        SCOPED_TRACE(c.what);
        const std::string sent = Pattern(c.size);
        Send(sent);
        Send("after");
        std::vector<char> buf(8192);
        size_t at = 0;
        for (size_t call = 0; call < c.offers.size(); call++) {
            ASSERT_EQ(Input(buf.data() + at, c.offers[call]), c.counts[call]) << "call " << call;
            at += static_cast<size_t>(c.counts[call]);
        }
        EXPECT_EQ(std::string(buf.data(), at), sent.substr(0, 4096));
        EXPECT_EQ(Ok("fconfigure $c -fromport"), std::to_string(peer.Port())) << "the sender was lost";
        // Only then end of data, and the next datagram arrives whole.
        EXPECT_EQ(Input(buf.data(), 4096), 0);
        ASSERT_EQ(Input(buf.data(), 4096), 5);
        EXPECT_EQ(std::string(buf.data(), 5), "after");
        EXPECT_EQ(Input(buf.data(), 4096), 0);
    }
}

// A datagram longer than the channel's buffer size is not cut (its first
// bytes would run as a message of their own): it is taken off the socket
// whole, the read fails saying so, and nothing of it comes later.
TEST_F(UdpInputTest, LongerDatagramIsDroppedWholeWhateverTheOffer)
{
    Tcl_Channel chan = Tcl_GetChannel(interp, Ok("set c").c_str(), nullptr);
    for (int offer : {4096, 100, 5000}) {
        SCOPED_TRACE(offer);
        Send(Pattern(5000));
        Send("after");
        std::vector<char> buf(8192);
        EXPECT_EQ(Input(buf.data(), offer), -1) << "bytes of it were handed over";
        EXPECT_EQ(error_code, EMSGSIZE);
        EXPECT_EQ(Ok("fconfigure $c -fromport"), std::to_string(peer.Port())) << "its sender is known";
        Tcl_Obj *message = nullptr;
        Tcl_GetChannelError(chan, &message);
        ASSERT_NE(message, nullptr);
        Tcl_IncrRefCount(message);
        EXPECT_STREQ(Tcl_GetString(message), "{datagram of 5000 bytes dropped: longer than 4096}");
        Tcl_DecrRefCount(message);
        ASSERT_EQ(Input(buf.data(), 4096), 5);
        EXPECT_EQ(std::string(buf.data(), 5), "after");
        EXPECT_EQ(Input(buf.data(), 4096), 0);
    }
}

TEST_F(UdpInputTest, FailedReceiveHandsOverTheErrorNumber)
{
    Ok("fconfigure $c -blocking 0");
    char buf[4096];
    EXPECT_EQ(Input(buf, sizeof buf), -1);
    EXPECT_EQ(error_code, EAGAIN);
    // Nothing was delivered, so the next call receives rather than ending data.
    Send("late");
    EXPECT_EQ(Input(buf, sizeof buf), 4);
}

// udp_read_datagram: the control reader's read, past the I/O layer.
class UdpReadDatagramTest : public UdpInputTest {
protected:
    // Reads with udp_read_datagram; the bytes read are left in text.
    int Read()
    {
        Tcl_DString datagram;
        Tcl_DStringInit(&datagram);
        const int got = udp_read_datagram(Channel(), &datagram);
        text.assign(Tcl_DStringValue(&datagram), static_cast<size_t>(Tcl_DStringLength(&datagram)));
        Tcl_DStringFree(&datagram);
        return got;
    }

    // Reads, once a datagram waits: udp_read_datagram itself never waits. A
    // datagram may have been taken off the socket with the one before.
    int ReadWaiting()
    {
        const int got = Read();
        if (got != 0)
            return got;
        struct pollfd waiting = {ChannelFd(Ok("set c")), POLLIN, 0};
        EXPECT_EQ(poll(&waiting, 1, 5000), 1) << "no datagram came";
        return Read();
    }

    Tcl_Channel Channel() { return Tcl_GetChannel(interp, Ok("set c").c_str(), nullptr); }

    std::string text;
};

TEST_F(UdpReadDatagramTest, TakesEachDatagramWholeAsItCame)
{
    const std::string lines = "one\r\ntwo\nthree\r\xff\xc3";
    Send(lines);
    Send("next");
    ASSERT_EQ(ReadWaiting(), 1);
    EXPECT_EQ(text, lines) << "line ends and bytes above 127 are the reader's to read";
    ASSERT_EQ(ReadWaiting(), 1);
    EXPECT_EQ(text, "next");
    EXPECT_EQ(Ok("fconfigure $c -fromport"), std::to_string(peer.Port())) << "the sender is known";
}

TEST_F(UdpReadDatagramTest, NothingWaitingReadsNothingAndDoesNotWait)
{
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(udp_is_channel(Channel()));
}

TEST_F(UdpReadDatagramTest, LongerDatagramIsDroppedWholeAndSaid)
{
    Send(Pattern(5000));
    Send("after");
    EXPECT_EQ(ReadWaiting(), -1);
    EXPECT_EQ(Tcl_GetErrno(), EMSGSIZE);
    EXPECT_EQ(text, "") << "bytes of it were handed over";
    Tcl_Obj *message = nullptr;
    Tcl_GetChannelError(Channel(), &message);
    ASSERT_NE(message, nullptr);
    Tcl_IncrRefCount(message);
    EXPECT_STREQ(Tcl_GetString(message), "{datagram of 5000 bytes dropped: longer than 4096}");
    Tcl_DecrRefCount(message);
    ASSERT_EQ(ReadWaiting(), 1);
    EXPECT_EQ(text, "after");
}

} // namespace
