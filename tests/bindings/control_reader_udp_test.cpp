// The control reader on a udp channel, as the daemon runs it: each datagram
// taken whole, its lines executed one by one, decoded as the channel's
// encoding says, and a datagram too long for the channel refused whole.
// Each case runs in a sandbox of its own: it binds a port on loopback.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "bindings_fixture.h"
#include "udp.h"

namespace {

using Texts = std::vector<std::string>;

class ControlReaderUdpTest : public BindingsTest {
protected:
    // Runs the event loop until it has made this many announcements, or 5 s
    // have passed; what it announced.
    std::vector<std::string> announcements_from_the_event_loop(std::size_t count)
    {
        std::vector<std::string> announced;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (announced.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (!Tcl_DoOneEvent(TCL_DONT_WAIT))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const std::string &text : announcements())
                announced.push_back(text);
        }
        return announced;
    }

    // The daemon's bindings, and a udp channel $in the reader reads (latin-1,
    // so that a byte above 127 is one letter) on 127.0.0.1:6001.
    void SetUp() override
    {
        attach();
        take_reports();
        ASSERT_EQ(udp_init(interp()), TCL_OK);
        ASSERT_EQ(eval(R"tcl(
            set in [udp -server -myaddr 127.0.0.1 6001]
            fconfigure $in -blocking 0 -encoding iso8859-1
        )tcl"), TCL_OK) << result();
        sender_ = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender_, 0);
    }

    void TearDown() override
    {
        if (sender_ >= 0)
            close(sender_);
        BindingsTest::TearDown();
    }

    // Sends bytes as one datagram and waits until the reader's channel has it.
    void send(const std::string &datagram)
    {
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(6001);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(sender_, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr *>(&to),
                         sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        ClientData handle = nullptr;
        Tcl_Channel in = Tcl_GetChannel(interp(), Tcl_GetVar(interp(), "in", TCL_GLOBAL_ONLY), nullptr);
        ASSERT_EQ(Tcl_GetChannelHandle(in, TCL_READABLE, &handle), TCL_OK);
        struct pollfd waiting = {static_cast<int>(reinterpret_cast<intptr_t>(handle)), POLLIN, 0};
        ASSERT_EQ(poll(&waiting, 1, 5000), 1) << "the datagram never came";
    }

private:
    int sender_ = -1;
};

// One datagram and what it leads to.
struct Datagram {
    const char *name;
    std::string bytes;
    Texts announced;   // what the mixer then holds, announced, and the refusals
    Texts failures;    // what was reported as failed
    Texts ignored{};   // what was reported as ignored
};

void PrintTo(const Datagram &row, std::ostream *out)
{
    *out << row.name;
}

class DatagramTable : public ControlReaderUdpTest, public testing::WithParamInterface<Datagram> {};

TEST_P(DatagramTable, EachLineIsAMessageOfItsOwn)
{
    const Datagram &row = GetParam();
    send(row.bytes);
    ASSERT_EQ(eval("control_read_udp $in"), TCL_OK) << result();
    EXPECT_EQ(announcements(), row.announced);
    EXPECT_EQ(failures(), row.failures);
    EXPECT_EQ(ignored(), row.ignored);
}

const std::string play_40 = "*/au_ctrl/* set play(gain) 40";
const std::string record_7 = "*/au_ctrl/* set record(gain) 7";

INSTANTIATE_TEST_SUITE_P(
    Lines, DatagramTable,
    testing::Values(
        Datagram{"one_message", play_40, {"play(gain) 40"}, {}},
        Datagram{"batch_lf", play_40 + "\n" + record_7, {"play(gain) 40", "record(gain) 7"}, {}},
        Datagram{"batch_crlf", play_40 + "\r\n" + record_7, {"play(gain) 40", "record(gain) 7"}, {}},
        Datagram{"batch_cr", play_40 + "\r" + record_7, {"play(gain) 40", "record(gain) 7"}, {}},
        Datagram{"line_end_at_the_end", play_40 + "\n", {"play(gain) 40"}, {}},
        Datagram{"empty_lines", "\n\r\n\r" + play_40, {"play(gain) 40"}, {}},
        // Only the lines addressed to the daemon are read.
        Datagram{"one_line_for_someone_else", "*/other/* set play(gain) 9\n" + record_7, {"record(gain) 7"}, {}},
        // A line of a batch for the daemon without any address word is a
        // slip: reported, not executed. One line of a datagram addressed to
        // nobody, or in the wrong case, is no batch of the daemon's.
        Datagram{"batch_line_without_address", play_40 + "\nset record(gain) 7", {"play(gain) 40"}, {},
                 {"a line of a batch without the address word: \"set record(gain) 7\""}},
        Datagram{"no_line_for_the_daemon", "set play(gain) 9\nset record(gain) 7", {}, {}},
        Datagram{"batch_line_in_the_wrong_case", "*/AU_CTRL/* set play(gain) 9\n" + record_7, {"record(gain) 7"}, {},
                 {"address word \"*/AU_CTRL/*\" in the wrong case: it must hold \"/au_ctrl/\""}},
        // What the daemon sends, in a batch too, is passed by.
        Datagram{"notices_in_a_batch", "*/au_ctrl/* refused play(gain) abc {no}\n*/au_ctrl/* started 1 x\n" + play_40,
                 {"play(gain) 40"}, {}},
        // A value ends with its line.
        Datagram{"value_ends_with_its_line", "*/au_ctrl/* set play(gain) abc\n" + record_7,
                 {"refused play(gain) abc {can't set \"play(gain)\": value \"abc\" is no number}", "record(gain) 7"},
                 {"can't set \"play(gain)\": value \"abc\" is no number"}},
        // A failed line is reported and refused, and the next one still runs.
        Datagram{"each_line_stands_alone", "*/au_ctrl/* set play(port) nowhere\n" + play_40,
                 {"refused play(port) nowhere {unknown play port 'nowhere' (headphone, line)}", "play(gain) 40"},
                 {"unknown play port 'nowhere' (headphone, line)"}},
        // A byte above 127 is decoded as the channel's encoding, latin-1 here.
        Datagram{"decoded_as_the_channel_says", "*/au_ctrl/* set record(port) caf\xe9",
                 {"refused record(port) caf\xc3\xa9 {unknown record port 'caf\xc3\xa9' (microphone, line)}"},
                 {"unknown record port 'caf\xc3\xa9' (microphone, line)"}},
        // A NUL is decoded too: Tcl holds it as c0 80, and a raw one would
        // end the text wherever Tcl reads it as a C string.
        Datagram{"nul_decoded", std::string("*/au_ctrl/* set record(port) a\0b", 32),
                 {"refused record(port) {a\\x00b} {record(port) value refused: it holds a control character}"},
                 {"record(port) value refused: it holds a control character"}},
        // Too long for the channel's buffer: nothing of it runs, and it is
        // said on standard error only: whom it was for is not known.
        Datagram{"too_long", play_40 + "\n" + std::string(4970, 'x'), {},
                 {"datagram of 5000 bytes dropped: longer than 4096"}}),
    RowName());

TEST_F(ControlReaderUdpTest, NothingWaitingIsNoFailure)
{
    ASSERT_EQ(eval("control_read_udp $in"), TCL_OK) << result();
    EXPECT_EQ(failures(), Texts{});
}

// control_listen makes the channel's readable event run the reader itself.
TEST_F(ControlReaderUdpTest, ListeningChannelIsReadByTheEventLoop)
{
    ASSERT_EQ(eval("control_listen $in"), TCL_OK) << result();
    send(play_40 + "\n" + record_7);
    const Texts announced = announcements_from_the_event_loop(2);
    EXPECT_EQ(announced, (Texts{"play(gain) 40", "record(gain) 7"}));
}

// Datagrams that wait together are all executed in the readable event that
// finds them, a datagram too long for the channel among them refused whole
// while the others run; and those a direct read took off the socket with
// its own are executed at the next turn of the event loop, though the
// socket no longer shows them.
TEST_F(ControlReaderUdpTest, DatagramsWaitingTogetherAreExecutedInOneWakeUpAndNoneIsLeft)
{
    const std::string too_long = play_40 + "\n" + std::string(4970, 'x');
    const std::string play_41 = "*/au_ctrl/* set play(gain) 41";
    const std::string record_8 = "*/au_ctrl/* set record(gain) 8";
    ASSERT_EQ(eval("control_listen $in"), TCL_OK) << result();
    for (const std::string &datagram : {play_41, too_long, record_7})
        send(datagram);
    Tcl_DoOneEvent(TCL_FILE_EVENTS);  // one wake-up: one readable event
    EXPECT_EQ(announcements(), (Texts{"play(gain) 41", "record(gain) 7"}));
    EXPECT_EQ(failures(), (Texts{"datagram of 5000 bytes dropped: longer than 4096"}));

    for (const std::string &datagram : {play_40, play_41, record_8})
        send(datagram);
    ASSERT_EQ(eval("control_read_udp $in"), TCL_OK) << result();
    EXPECT_EQ(announcements(), (Texts{"play(gain) 40"}));
    const Texts announced = announcements_from_the_event_loop(2);
    EXPECT_EQ(announced, (Texts{"play(gain) 41", "record(gain) 8"})) << "datagrams were stranded";
    EXPECT_EQ(failures(), Texts{});
}

TEST_F(ControlReaderUdpTest, ListenNeedsAChannel)
{
    EXPECT_EQ(eval("control_listen"), TCL_ERROR);
    EXPECT_EQ(result(), "usage: control_listen CHANNEL");
    EXPECT_EQ(eval("control_listen nosuch"), TCL_ERROR);
    EXPECT_EQ(result(), "can not find channel named \"nosuch\"");
}

}  // namespace
