// The arrays record, play and monitor: their names, the port names they
// hold and how numbers are read from and written to their elements.
#include "bindings_internal.h"

#include <cerrno>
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
    return array == ARRAY_RECORD ? audio_get_port() : audio_get_oport();
}

// A port that is selected already is left alone: the device has answered
// that request, and a command naming the current port is only announced.
int bindings_select_port(int array, int code)
{
    if (code == bindings_selected_port(array))
        return 0;
    return array == ARRAY_RECORD ? audio_set_port(code) : audio_set_oport(code);
}

// Only a sign and a digit may begin the number: strtol would also skip white
// space, and reads a text without digits ("abc", "") as 0. strtol saturates
// where atoi would overflow; errno is kept because a trace may still report
// the mixer's errno after it.
bool bindings_leading_number(const char *text, long &value)
{
    if (text == nullptr)
        return false;
    const char *digits = text + (*text == '+' || *text == '-');
    if (*digits < '0' || *digits > '9')
        return false;
    const int saved = errno;
    value = std::strtol(text, nullptr, 10);
    errno = saved;
    return true;
}
