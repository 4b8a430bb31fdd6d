// The commands ports and Tcl_SetSockBuffer.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "bindings_fixture.h"

namespace {

// ports on a mixer with these channels.
struct PortsCase {
    const char *name;
    const char *devmask;
    const char *result;
    const char *inputs;  // element 0 as a list
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const PortsCase &row, std::ostream *out)
{
    *out << row.name;
}

class PortsTest : public BindingsTest, public testing::WithParamInterface<PortsCase> {};

TEST_P(PortsTest, ListsInputsThenOutputs)
{
    const PortsCase &row = GetParam();
    attach({std::string("devmask ") + row.devmask});
    for (const char *command : {"ports", "ports extra words {are ignored}"}) {
        ASSERT_EQ(eval(command), TCL_OK) << command << ": " << result();
        EXPECT_EQ(result(), row.result) << command;
    }
    // As a list: the input names, then the output names.
    const std::pair<const char *, const char *> parts[] = {
        {"llength [ports]", "2"}, {"lindex [ports] 0", row.inputs}, {"lindex [ports] 1", "line"}};
    for (const auto &[script, expected] : parts) {
        ASSERT_EQ(eval(script), TCL_OK) << script << ": " << result();
        EXPECT_EQ(result(), expected) << script;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mixers, PortsTest,
    testing::Values(PortsCase{"line_and_microphone", "0xd0", "{line microphone} {line} ",
                              "line microphone"},
                    PortsCase{"microphone_only", "0x90", "{microphone} {line} ", "microphone"},
                    PortsCase{"line_only", "0x50", "{line} {line} ", "line"},
                    PortsCase{"neither", "0x10", "{} {line} ", ""}),
    RowName());

// ports on a mixer that fails to list its inputs.
struct PortsFailure {
    const char *name;
    std::vector<std::string> state;
    const char *fault;  // injected after start-up, or nullptr
    const char *message;
    const char *diagnostics;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const PortsFailure &row, std::ostream *out)
{
    *out << row.name;
}

class PortsFailureTest : public BindingsTest, public testing::WithParamInterface<PortsFailure> {};

TEST_P(PortsFailureTest, FailsWithTheErrnoText)
{
    const PortsFailure &row = GetParam();
    attach(row.state);
    if (row.fault)
        sim().set("fail", row.fault);
    testing::internal::CaptureStderr();
    EXPECT_EQ(eval("ports"), TCL_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.diagnostics);
    EXPECT_EQ(result(), row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PortsFailureTest,
    testing::Values(
        // The mixer prints nothing: the failure is the command's result.
        PortsFailure{"no_device", {"open_errno ENOENT"}, nullptr, "No such device", ""},
        PortsFailure{"device_mask_unreadable", {}, "READ_DEVMASK EIO", "Input/output error", ""}),
    RowName());

// Tcl_SetSockBuffer with a wrong number of words.
struct WordCount {
    const char *name;
    const char *script;
    const char *message;
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const WordCount &row, std::ostream *out)
{
    *out << row.name;
}

class SockBufferArgsTest : public BindingsTest, public testing::WithParamInterface<WordCount> {};

TEST_P(SockBufferArgsTest, NamesTheCommandAndTheCount)
{
    const WordCount &row = GetParam();
    attach();
    EXPECT_EQ(eval(row.script), TCL_ERROR);
    EXPECT_EQ(result(), row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, SockBufferArgsTest,
    testing::Values(
        WordCount{"none", "Tcl_SetSockBuffer", "Tcl_SetSockBuffer illegal # of args (1)"},
        WordCount{"two", "Tcl_SetSockBuffer sock3 sock4", "Tcl_SetSockBuffer illegal # of args (3)"},
        WordCount{"four", "Tcl_SetSockBuffer a b c d", "Tcl_SetSockBuffer illegal # of args (5)"},
        // The command word as it was invoked.
        WordCount{"qualified", "::Tcl_SetSockBuffer", "::Tcl_SetSockBuffer illegal # of args (1)"},
        WordCount{"renamed", "rename Tcl_SetSockBuffer sb; sb", "sb illegal # of args (1)"}),
    RowName());

// A socket's send and receive buffer sizes as the kernel reports them.
std::pair<int, int> buffer_sizes(int fd)
{
    int send = 0;
    int receive = 0;
    socklen_t length = sizeof send;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, &length), 0) << strerror(errno);
    length = sizeof receive;
    EXPECT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, &length), 0) << strerror(errno);
    return {send, receive};
}

// Tcl_SetSockBuffer given a word, with a datagram socket of the domain in
// the channel $sock (an AF_INET socket is a "sock..." channel named after
// an address, an AF_UNIX one a "file..." channel).
struct ChannelName {
    const char *name;
    int domain;           // of the socket in $sock
    bool on_stdin;        // the socket is moved to descriptor 0
    const char *word;     // a Tcl word; %d is the socket's descriptor
    const char *message;  // "" when the buffers are enlarged; %s is the word's value
};

// Rows print as their name, in failure output and in ctest's names.
void PrintTo(const ChannelName &row, std::ostream *out)
{
    *out << row.name;
}

// Fills the first %s of a format, once.
std::string filled(const char *format, const std::string &value)
{
    std::string text = format;
    const std::size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, value);
    return text;
}

class SockBufferTest : public BindingsTest, public testing::WithParamInterface<ChannelName> {};

TEST_P(SockBufferTest, EnlargesOnlyTheSocketUnderAChannel)
{
    const ChannelName &row = GetParam();
    attach();
    // What the kernel makes of 64 KiB, and of nothing, on this machine.
    const int reference = socket(row.domain, SOCK_DGRAM, 0);
    const int untouched = socket(row.domain, SOCK_DGRAM, 0);
    ASSERT_GE(reference, 0) << strerror(errno);
    ASSERT_GE(untouched, 0) << strerror(errno);
    const int size = 65536;
    ASSERT_EQ(setsockopt(reference, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    ASSERT_EQ(setsockopt(reference, SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
    const auto defaults = buffer_sizes(untouched);
    // 64 KiB where the default is smaller; a larger default is kept, never shrunk.
    const auto set = buffer_sizes(reference);
    const std::pair<int, int> enlarged{std::max(set.first, defaults.first), std::max(set.second, defaults.second)};

    int fd = socket(row.domain, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0) << strerror(errno);
    if (row.on_stdin) {
        ASSERT_EQ(dup2(fd, 0), 0) << strerror(errno);
        close(fd);
        fd = 0;
    }
    Tcl_Channel chan = Tcl_MakeFileChannel(reinterpret_cast<ClientData>(static_cast<intptr_t>(fd)),
                                           TCL_READABLE | TCL_WRITABLE);
    Tcl_RegisterChannel(interp(), chan);
    Tcl_SetVar(interp(), "sock", Tcl_GetChannelName(chan), TCL_GLOBAL_ONLY);

    char word[64];
    snprintf(word, sizeof word, row.word, fd);
    ASSERT_EQ(eval(std::string("set word ") + word), TCL_OK) << result();
    const std::string value = result();
    const bool refused = row.message[0] != '\0';
    EXPECT_EQ(eval("Tcl_SetSockBuffer $word"), refused ? TCL_ERROR : TCL_OK) << value;
    EXPECT_EQ(result(), filled(row.message, value)) << value;
    EXPECT_EQ(buffer_sizes(fd), refused ? defaults : enlarged) << "word \"" << value << "\"";
}

constexpr const char *NO_SOCKET = "can't enlarge the buffers of \"%s\": socket operation on non-socket";
constexpr const char *NO_CHANNEL = "can not find channel named \"%s\"";

INSTANTIATE_TEST_SUITE_P(
    Names, SockBufferTest,
    testing::Values(
        ChannelName{"socket_channel", AF_INET, false, "$sock", ""},
        ChannelName{"socket_channel_on_stdin", AF_INET, true, "$sock", ""},
        // A socket is told by its descriptor, whatever the channel is called.
        ChannelName{"unix_socket_file_channel", AF_UNIX, false, "$sock", ""},
        // A channel that is no socket is refused.
        ChannelName{"file_channel", AF_INET, false, "[open /dev/null]", NO_SOCKET},
        ChannelName{"pipe_channel", AF_INET, false, "[lindex [chan pipe] 1]", NO_SOCKET},
        // A name is looked up as a channel, never read as a descriptor.
        ChannelName{"descriptor_as_sock", AF_INET, false, "sock%d", NO_CHANNEL},
        ChannelName{"descriptor_as_file", AF_INET, false, "file%d", NO_CHANNEL},
        ChannelName{"trailing_text", AF_INET, false, "sock%dx", NO_CHANNEL},
        ChannelName{"blanks_and_sign", AF_INET, false, "{sock +%d}", NO_CHANNEL},
        ChannelName{"no_digits", AF_INET, true, "sockx", NO_CHANNEL},
        ChannelName{"prefix_only", AF_INET, true, "sock", NO_CHANNEL},
        ChannelName{"short", AF_INET, true, "abc", NO_CHANNEL},
        ChannelName{"empty", AF_INET, true, "{}", NO_CHANNEL}),
    RowName());

}  // namespace
