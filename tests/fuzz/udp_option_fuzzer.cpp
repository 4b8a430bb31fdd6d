// Fuzzes the option values of udp channels: the first byte of an input
// picks the channel (the daemon's kind, on the control group, or a unicast
// one), the second the option, and the rest is the value given to
// fconfigure. Afterwards the channel must still list all its options, and
// the destination must read back as the value converts to; then the
// channel is put back as it was for the next input.
#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "udp.h"

namespace {

constexpr const char *OPTIONS[] = {"-toport", "-toaddr", "-ttl",      "-loopback",
                                   "-member", "-broadcast", "-fromport", "-fromaddr"};

// One channel and the settings it is put back to after each input.
struct FuzzChannel {
    const char *command;  // the udp command that opens it
    Tcl_Channel channel;
    std::string address;  // its -toaddr
    std::string port;     // its -toport
};

FuzzChannel channels[] = {
    {"udp 225.2.0.1 5010", nullptr, "", ""},
    {"udp 127.0.0.1 5011", nullptr, "", ""},
};

Tcl_Interp *interp = nullptr;

// Reads one option (all of them for nullptr); the channel must answer.
std::string option_value(Tcl_Channel channel, const char *option)
{
    Tcl_DString value;
    Tcl_DStringInit(&value);
    if (Tcl_GetChannelOption(interp, channel, option, &value) != TCL_OK)
        fuzz_fail(std::string("fconfigure cannot read ") + (option ? option : "its options") +
                  ": " + Tcl_GetStringResult(interp));
    std::string text(Tcl_DStringValue(&value), Tcl_DStringLength(&value));
    Tcl_DStringFree(&value);
    return text;
}

// Sets an option, failing the run when it must work and does not.
void set_option(Tcl_Channel channel, const char *option, const std::string &value, bool must_work)
{
    Tcl_ResetResult(interp);
    if (Tcl_SetChannelOption(interp, channel, option, value.c_str()) != TCL_OK && must_work)
        fuzz_fail(std::string("cannot put ") + option + " back to " + value + ": " +
                  Tcl_GetStringResult(interp));
    Tcl_ResetResult(interp);
}

// The destination reads back as the value converts: a port by its low 16
// bits, an address by its dotted form.
void check_destination(FuzzChannel &chan, const char *option, const std::string &value, int status)
{
    if (option == std::string("-toport")) {
        const unsigned port = static_cast<unsigned>(std::atoi(value.c_str())) & 0xFFFF;
        if (option_value(chan.channel, "-toport") != std::to_string(port))
            fuzz_fail("-toport " + value + " does not read back as " + std::to_string(port));
    } else if (option == std::string("-toaddr") && status == TCL_OK) {
        in_addr address = {inet_addr(value.c_str())};
        if (option_value(chan.channel, "-toaddr") != inet_ntoa(address))
            fuzz_fail("-toaddr " + value + " does not read back as " + inet_ntoa(address));
    }
}

// Whether the channel's destination is a group it has not joined: such a
// channel can't move its destination until it joins, since leaving fails.
bool unjoined_group(Tcl_Channel channel)
{
    Tcl_DString member;
    Tcl_DStringInit(&member);
    const bool multicast = Tcl_GetChannelOption(interp, channel, "-member", &member) == TCL_OK;
    const bool unjoined = multicast && std::string(Tcl_DStringValue(&member)) == "0";
    Tcl_DStringFree(&member);
    Tcl_ResetResult(interp);
    return unjoined;
}

// Back to the channel's own destination and, for the group, its membership.
void restore(FuzzChannel &chan, bool group)
{
    set_option(chan.channel, "-toport", chan.port, true);
    if (unjoined_group(chan.channel))
        set_option(chan.channel, "-member", "1", false);
    if (option_value(chan.channel, "-toaddr") != chan.address)
        set_option(chan.channel, "-toaddr", chan.address, true);
    if (group)
        set_option(chan.channel, "-member", "1", true);
}

}  // namespace

// Opens the two channels in a sandbox and notes their destinations.
extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    fuzz_enter_sandbox(*argv);
    interp = Tcl_CreateInterp();
    Udp_Init(interp);
    for (FuzzChannel &chan : channels) {
        if (Tcl_Eval(interp, chan.command) != TCL_OK)
            fuzz_fail(std::string(chan.command) + ": " + Tcl_GetStringResult(interp));
        chan.channel = Tcl_GetChannel(interp, Tcl_GetStringResult(interp), nullptr);
        chan.address = option_value(chan.channel, "-toaddr");
        chan.port = option_value(chan.channel, "-toport");
    }
    return 0;
}

// One input: one option set on one channel, its checks, then the channel put back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t which = data[0] % (sizeof channels / sizeof channels[0]);
    FuzzChannel &chan = channels[which];
    const char *option = OPTIONS[data[1] % (sizeof OPTIONS / sizeof OPTIONS[0])];
    const std::string value = fuzz_text(data + 2, size - 2);

    Tcl_ResetResult(interp);
    const int status = Tcl_SetChannelOption(interp, chan.channel, option, value.c_str());
    Tcl_ResetResult(interp);
    option_value(chan.channel, nullptr);
    check_destination(chan, option, value, status);
    restore(chan, which == 0);
    return 0;
}
