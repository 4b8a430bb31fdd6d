// The script commands ports and Tcl_SetSockBuffer.
#include "bindings_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "mixer.h"

namespace {

constexpr std::size_t PORT_LIST_ROOM = 10;  // names a port list has room for
constexpr int SOCK_BUFFER_BYTES = 65536;    // both kernel buffers of the control socket

// Appends one group of names as "{NAME NAME} ".
void append_group(Tcl_Interp *interp, const std::vector<std::string> &names)
{
    Tcl_AppendResult(interp, "{", nullptr);
    for (const std::string &name : names)
        Tcl_AppendElement(interp, name.c_str());
    Tcl_AppendResult(interp, "} ", nullptr);
}

// The descriptor under a channel, from its driver (either direction); false
// for a channel that has none. The channel's name says nothing of it: the
// interpreter's own sockets are named after an address, not a descriptor.
bool channel_descriptor(Tcl_Channel chan, int &fd)
{
    ClientData handle = nullptr;
    if (Tcl_GetChannelHandle(chan, TCL_READABLE, &handle) != TCL_OK &&
        Tcl_GetChannelHandle(chan, TCL_WRITABLE, &handle) != TCL_OK)
        return false;
    fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    return true;
}

// Leaves "can't enlarge the buffers of "NAME": REASON" for the current errno.
int sock_buffer_failure(Tcl_Interp *interp, const char *name)
{
    Tcl_AppendResult(interp, "can't enlarge the buffers of \"", name, "\": ",
                     Tcl_PosixError(interp), nullptr);
    return TCL_ERROR;
}

// Gives one of the socket's buffers 64 KiB unless it has more already: the
// kernel's default is often larger (208 KiB), and setting 64 KiB would
// shrink it. The kernel reports a set size doubled (its bookkeeping).
bool enlarge_buffer(int fd, int option)
{
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(fd, SOL_SOCKET, option, &current, &length) < 0)
        return false;
    const int size = SOCK_BUFFER_BYTES;
    return current >= 2 * size || setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) == 0;
}

}  // namespace

// Lists the mixer's input and output ports for the control script.
int ports_cmd(ClientData, Tcl_Interp *interp, int, const char *[]) noexcept
{
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    try {
        inputs.reserve(PORT_LIST_ROOM);
        outputs.reserve(PORT_LIST_ROOM);
    } catch (const std::bad_alloc &) {
        // Said like a mixer failure, in the result: the caller reports it.
        Tcl_AppendResult(interp, std::strerror(ENOMEM), nullptr);
        return TCL_ERROR;
    }
    if (mixer_get_input_ports(inputs) < 0 || mixer_get_output_ports(outputs) < 0) {
        Tcl_AppendResult(interp, std::strerror(errno), nullptr);
        return TCL_ERROR;
    }
    append_group(interp, inputs);
    append_group(interp, outputs);
    return TCL_OK;
}

Tcl_Channel channel_argument(Tcl_Interp *interp, int argc, const char *argv[], const char *usage)
{
    if (argc != 2) {
        Tcl_AppendResult(interp, usage, nullptr);
        return nullptr;
    }
    return Tcl_GetChannel(interp, argv[1], nullptr);
}

// Enlarges both kernel buffers of a socket channel to 64 KiB (a larger one
// stays as it is). A name that is no
// channel, a channel that is no socket and a buffer the kernel refuses are
// errors: the buffers of whatever descriptor a name happens to spell are
// never touched.
int set_sock_buffer_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    if (argc != 2) {
        const std::string count = std::to_string(argc);
        Tcl_AppendResult(interp, argv[0], " illegal # of args (", count.c_str(), ")", nullptr);
        return TCL_ERROR;
    }
    Tcl_Channel chan = Tcl_GetChannel(interp, argv[1], nullptr);
    if (chan == nullptr)
        return TCL_ERROR;
    int fd = -1;
    if (!channel_descriptor(chan, fd)) {
        errno = ENOTSOCK;
        return sock_buffer_failure(interp, argv[1]);
    }
    // Only a socket has a type; anything else fails with ENOTSOCK.
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) < 0)
        return sock_buffer_failure(interp, argv[1]);
    if (!enlarge_buffer(fd, SO_SNDBUF) || !enlarge_buffer(fd, SO_RCVBUF))
        return sock_buffer_failure(interp, argv[1]);
    return TCL_OK;
}

