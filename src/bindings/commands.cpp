// The script commands ports and Tcl_SetSockBuffer.
#include "bindings_internal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "mixer.h"

namespace {

constexpr std::size_t PORT_LIST_ROOM = 10;  // names a port list has room for
constexpr int SOCK_BUFFER_BYTES = 65536;    // both kernel buffers of the control socket
constexpr std::size_t CHANNEL_PREFIX = 4;   // "sock" (or any four characters) before the number

// Appends one group of names as "{NAME NAME} ".
void append_group(Tcl_Interp *interp, const std::vector<std::string> &names)
{
    Tcl_AppendResult(interp, "{", nullptr);
    for (const std::string &name : names)
        Tcl_AppendElement(interp, name.c_str());
    Tcl_AppendResult(interp, "} ", nullptr);
}

// The descriptor a channel name ends in, read as atoi would ("file3" is 3,
// "sockx" is 0). A name with nothing after its first four characters names
// no descriptor, rather than descriptor 0 or a read past the name's end;
// nor does a number outside the int range, which atoi would not survive.
bool channel_descriptor(const char *name, int &fd)
{
    if (std::strlen(name) <= CHANNEL_PREFIX)
        return false;
    const long value = bindings_leading_integer(name + CHANNEL_PREFIX);
    if (value < INT_MIN || value > INT_MAX)
        return false;
    fd = static_cast<int>(value);
    return true;
}

}  // namespace

// Lists the mixer's input and output ports for the control script.
int ports_cmd(ClientData, Tcl_Interp *interp, int, const char *[])
{
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    try {
        inputs.reserve(PORT_LIST_ROOM);
        outputs.reserve(PORT_LIST_ROOM);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        std::perror("malloc");
        // Neither TCL_OK nor TCL_ERROR: an evaluation turns it into the error
        // "command returned bad code: -1"; only a catch sees -1 and an empty result.
        return -1;
    }
    if (audio_get_input_ports(inputs) < 0 || audio_get_output_ports(outputs) < 0) {
        Tcl_AppendResult(interp, std::strerror(errno), nullptr);
        return TCL_ERROR;
    }
    append_group(interp, inputs);
    append_group(interp, outputs);
    return TCL_OK;
}

// Enlarges both kernel buffers of a socket channel; the channel is not
// looked up, and the outcome of the two settings is not checked.
int set_sock_buffer_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 2) {
        const std::string count = std::to_string(argc);
        Tcl_AppendResult(interp, argv[0], " illegal # of args (", count.c_str(), ")", nullptr);
        return TCL_ERROR;
    }
    int fd;
    if (!channel_descriptor(argv[1], fd))
        return TCL_OK;
    const int size = SOCK_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return TCL_OK;
}

