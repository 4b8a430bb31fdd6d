// The arrays record, play and monitor: their names, the port names they
// hold and how numbers are read from and written to their elements.
#include "bindings_internal.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string_view>

#include "mixer.h"

namespace {

// One port name of one array and the mixer's code for it.
struct PortName {
    int array;
    const char *name;
    int code;
};

constexpr PortName port_names[] = {
    {ARRAY_RECORD, "microphone", PORT_MICROPHONE},
    {ARRAY_RECORD, "line", PORT_LINE_IN},
    {ARRAY_PLAY, "headphone", PORT_HEADPHONE},
    {ARRAY_PLAY, "line", PORT_LINE_OUT},
};

constexpr const char *array_names[] = {"record", "play", "monitor"};

}  // namespace

// The array's name in the interpreter.
const char *bindings_array_name(int array)
{
    return array_names[array];
}

// Names are compared exactly: another letter case or any blank names no port.
int bindings_port_code(int array, const char *name)
{
    if (name == nullptr)
        return 0;
    for (const PortName &port : port_names)
        if (port.array == array && std::string_view(port.name) == name)
            return port.code;
    return 0;
}

// The publisher's reverse of bindings_port_code.
const char *bindings_port_name(int array, int code)
{
    for (const PortName &port : port_names)
        if (port.array == array && port.code == code)
            return port.name;
    return nullptr;
}

// The selected port of the side, as the mixer layer reports it.
int bindings_selected_port(int array)
{
    return array == ARRAY_RECORD ? mixer_get_port() : mixer_get_oport();
}

// A port that is selected already is left alone: the device has answered
// that request, and a command naming the current port is only announced.
int bindings_select_port(int array, int code)
{
    if (code == bindings_selected_port(array))
        return 0;
    return array == ARRAY_RECORD ? mixer_set_port(code) : mixer_set_oport(code);
}

// The number a gain text holds, the one rule for every gain a sender gives
// ("set" and "add" alike): an optional sign, decimal digits, an optional
// fraction ("50.7": dropped), and nothing else. Any other text ("42abc",
// "0x20", "30;exit", "+7 dB", " 5") is refused whole: its leading number
// is not what the sender meant, and reading "abc" as 0 would mute the
// element. strtol saturates at the long range where atoi would overflow;
// errno is kept because a trace may still report the mixer's errno after it.
bool bindings_gain_number(const char *text, long &value)
{
    if (text == nullptr)
        return false;
    const char *digits = text + (*text == '+' || *text == '-');
    const size_t whole = std::strspn(digits, "0123456789");
    const char *rest = digits + whole;
    if (*rest == '.') {
        const size_t fraction = std::strspn(rest + 1, "0123456789");
        rest += fraction > 0 ? 1 + fraction : 0;  // a bare "." is no fraction
    }
    if (whole == 0 || *rest != '\0')
        return false;
    const int saved = errno;
    value = std::strtol(text, nullptr, 10);
    errno = saved;
    return true;
}
