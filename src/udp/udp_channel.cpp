// The udp channel driver: one datagram per output call, one datagram per line read;
// what is read comes through the receive path (udp_receive.cpp).
#include "udp.h"
#include "udp_internal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Hands over as much of the taken datagram as the offer holds: the I/O layer
// offers less than its buffer size when its buffer is partly filled, and
// the rest waits in the batch for the next offer, so no datagram is cut.
int udp_hand_over(UdpState *state, const UdpDatagram &datagram, char *buf, int buf_size)
{
    const int count = std::min(buf_size, datagram.length);
    std::memcpy(buf, datagram.bytes, static_cast<size_t>(count));
    udp_consume(state, count);
    return count;
}

// Hands a readable or writable socket to the I/O layer's channel handlers;
// what is readable goes through the receive path's round, so a stranger's
// datagram or the channel's own echo is gone before any handler runs. The
// record is held meanwhile, since a handler may close the channel.
void udp_notify_channel(ClientData client_data, int mask) noexcept
{
    auto *state = static_cast<UdpState *>(client_data);
    Tcl_Preserve(state);
    if (mask & ~TCL_READABLE)
        Tcl_NotifyChannel(state->channel, mask & ~TCL_READABLE);
    if ((mask & TCL_READABLE) && !state->closed)
        udp_readable_round(state);
    Tcl_Release(state);
}

// Switches the socket between blocking and non-blocking mode.
int udp_block_mode_proc(ClientData instance_data, int mode) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    int flags = fcntl(state->fd, F_GETFL);
    if (mode == TCL_MODE_NONBLOCKING)
        flags |= O_NONBLOCK;
    else
        flags &= ~O_NONBLOCK;
    if (fcntl(state->fd, F_SETFL, flags) < 0)
        return errno;
    return 0;
}

// Ends the channel: stops watching, frees the record and closes the socket, which
// also ends its group memberships.
int udp_close_proc(ClientData instance_data, Tcl_Interp *) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    int fd = state->fd;
    Tcl_DeleteFileHandler(fd);
    udp_release_batch(state);
    if (state->echoes != nullptr)
        ckfree(state->echoes);
    state->echoes = nullptr;
    state->local_only = 0;
    state->closed = 1;
    Tcl_EventuallyFree(state, TCL_DYNAMIC);
    if (close(fd) < 0)
        return errno;
    return 0;
}

// Delivers one datagram per call and reports end of data on the call after it, so
// that a gets on the blocking channel ends its line where the datagram ends and
// never waits for a second datagram. A datagram handed over in part is finished
// first.
int udp_input_proc(ClientData instance_data, char *buf, int buf_size, int *error_code) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    UdpDatagram datagram;
    int error = 0;
    if (state->batch != nullptr && state->batch->offset > 0 && udp_take(state, MSG_DONTWAIT, &datagram, &error) > 0) {
        *error_code = 0;
        return udp_hand_over(state, datagram, buf, buf_size);
    }
    if (state->receive_next == 0) {
        state->receive_next = 1;
        ++state->takes;
        *error_code = EAGAIN;
        return 0;
    }
    *error_code = 0;
    errno = 0;
    if (buf_size == 0)
        return 0;
    const int got = udp_take(state, MSG_WAITFORONE, &datagram, &error);
    int count = -1;
    if (got > 0) {
        count = udp_hand_over(state, datagram, buf, buf_size);
        if (count > 0)
            state->receive_next = 0;
    } else {
        // Nothing kept came (what came was screened out): nothing to wait for.
        *error_code = got == 0 ? EAGAIN : error;
    }
    udp_keep_ready(state);
    return count;
}

// Sends the bytes given as one datagram to the channel's destination.
int udp_output_proc(ClientData instance_data, const char *buf, int to_write, int *error_code) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    *error_code = 0;
    errno = 0;
    ssize_t sent = sendto(state->fd, buf, static_cast<size_t>(to_write), 0,
                          reinterpret_cast<const struct sockaddr *>(&state->dest_addr),
                          sizeof state->dest_addr);
    if (sent < 0) {
        *error_code = errno;
        return -1;
    }
    udp_remember_sent(state, buf, to_write);
    return static_cast<int>(sent);
}

// Lets the notifier watch the socket for the events the I/O layer asks for.
void udp_watch_proc(ClientData instance_data, int mask) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    state->watch_mask = mask;
    if (mask != 0)
        Tcl_CreateFileHandler(state->fd, mask, udp_notify_channel, state);
    else
        Tcl_DeleteFileHandler(state->fd);
    udp_keep_ready(state);
}

// Gives out the socket descriptor for either direction.
int udp_get_handle_proc(ClientData instance_data, int, ClientData *handle) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    *handle = reinterpret_cast<ClientData>(static_cast<intptr_t>(state->fd));
    return TCL_OK;
}

} // namespace

// Every proc is noexcept: the driver allocates only through Tcl (which never
// throws), and the sender check it calls throws nothing either. Tcl 8.6 lays
// out the channel type by version; this is version 5.
const Tcl_ChannelType udp_channel_type = {
    "udp",                 // typeName: what "fconfigure" and errors call the channel
    TCL_CHANNEL_VERSION_5, // version: the layout of this table
    udp_close_proc,        // closeProc: stops watching, frees the record, closes the socket
    udp_input_proc,        // inputProc: one datagram, then end of data (gets, read)
    udp_output_proc,       // outputProc: one datagram per write
    nullptr,               // seekProc: a socket does not seek
    udp_set_option_proc,   // setOptionProc: -toport, -toaddr, -ttl, ... (udp_options.cpp)
    udp_get_option_proc,   // getOptionProc: the same, and -fromport, -fromaddr
    udp_watch_proc,        // watchProc: the notifier watches the socket
    udp_get_handle_proc,   // getHandleProc: the socket, for either direction
    nullptr,               // close2Proc: no half-close; closeProc ends both ways
    udp_block_mode_proc,   // blockModeProc: O_NONBLOCK on the socket
    nullptr,               // flushProc: nothing is buffered below the I/O layer for output
    nullptr,               // handlerProc: no channel stacked on this one needs telling
    nullptr,               // wideSeekProc: a socket does not seek
    nullptr,               // threadActionProc: the daemon has one thread
    nullptr,               // truncateProc: a socket cannot be truncated
};
