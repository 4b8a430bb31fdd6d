// Fuzzes the option values of udp channels: the first byte of an input
// picks the channel (the daemon's kind, on the control group, or a unicast
// one), the second the option, and the rest is the value given to
// fconfigure. Afterwards the channel must still list all its options; a
// port or a ttl is taken exactly when it is a whole number in range and
// then reads back as that number, and a refused value changes nothing; an
// address taken in dotted form reads back as it. Then the channel is put
// back as it was for the next input.
#include <arpa/inet.h>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "udp.h"

namespace {

constexpr const char *OPTIONS[] = {"-toport",   "-toaddr",   "-ttl",      "-loopback",
                                   "-member",   "-broadcast", "-fromport", "-fromaddr",
                                   "-localonly", "-dropechoes"};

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

// The number a text is when it is decimal digits alone from low to high,
// worked out apart from the driver; -1 otherwise.
long whole_number(const std::string &text, long low, long high)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const std::size_t first = text.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : text.substr(first);
    if (digits.size() > 9)
        return -1;
    const long value = std::stol(digits);
    return value >= low && value <= high ? value : -1;
}

// A port or a ttl is taken exactly when it is a whole number in range, and
// then reads back as that number; refused, the option keeps its value.
void check_number(FuzzChannel &chan, const char *option, const std::string &value, int status,
                  const std::string &before, long high)
{
    const long number = whole_number(value, option == std::string("-toport") ? 1 : 0, high);
    if ((number >= 0) != (status == TCL_OK))
        fuzz_fail(std::string(option) + " " + value + (status == TCL_OK ? " was taken" : " was refused"));
    const std::string expected = number >= 0 ? std::to_string(number) : before;
    if (option_value(chan.channel, option) != expected)
        fuzz_fail(std::string(option) + " " + value + " does not read back as " + expected);
}

// An address taken in dotted form reads back as that address; one refused
// as no address leaves the destination alone.
void check_address(FuzzChannel &chan, const std::string &value, int status,
                   const std::string &message, const std::string &before)
{
    in_addr address;
    const std::string now = option_value(chan.channel, "-toaddr");
    if (status == TCL_OK && inet_aton(value.c_str(), &address) && now != inet_ntoa(address))
        fuzz_fail("-toaddr " + value + " does not read back as " + inet_ntoa(address));
    if (status != TCL_OK && message.rfind("bad value", 0) == 0 && now != before)
        fuzz_fail("refused -toaddr " + value + " moved the destination to " + now);
}

// What the option that was set reads now, against what it read before.
void check_option(FuzzChannel &chan, const char *option, const std::string &value, int status,
                  const std::string &message, const std::string &before)
{
    if (option == std::string("-toport"))
        check_number(chan, option, value, status, before, 65535);
    else if (option == std::string("-ttl") && before != "")
        check_number(chan, option, value, status, before, 255);
    else if (option == std::string("-toaddr"))
        check_address(chan, value, status, message, before);
}

// The option's value before the input, "" where it can't be read (-ttl on
// a unicast channel).
std::string value_before(Tcl_Channel channel, const char *option)
{
    Tcl_DString value;
    Tcl_DStringInit(&value);
    const bool read = Tcl_GetChannelOption(interp, channel, option, &value) == TCL_OK;
    std::string text = read ? std::string(Tcl_DStringValue(&value), Tcl_DStringLength(&value)) : "";
    Tcl_DStringFree(&value);
    Tcl_ResetResult(interp);
    return text;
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
    udp_init(interp);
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

    const std::string before = value_before(chan.channel, option);
    const int status = Tcl_SetChannelOption(interp, chan.channel, option, value.c_str());
    const std::string message = Tcl_GetStringResult(interp);
    Tcl_ResetResult(interp);
    option_value(chan.channel, nullptr);
    check_option(chan, option, value, status, message, before);
    restore(chan, which == 0);
    return 0;
}
