// The udp channel driver: one datagram per output call, one datagram per line read.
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

// Ends a receive: a datagram was taken (so end of data comes next) or an error.
int udp_received(UdpState *state, ssize_t count, int *error_code)
{
    if (count < 0) {
        *error_code = errno;
        return -1;
    }
    if (count > 0)
        state->receive_next = 0;
    return static_cast<int>(count);
}

// Gives back the spill's memory.
void udp_free_spill(UdpState *state)
{
    if (state->spill != nullptr)
        ckfree(state->spill);
    state->spill = nullptr;
    state->spill_size = 0;
}

// Makes room for the part of a datagram that an offer of buf_size can't take.
bool udp_reserve_spill(UdpState *state, int needed)
{
    if (state->spill_size >= needed)
        return true;
    auto *spill = static_cast<char *>(attemptckalloc(needed));
    if (spill == nullptr)
        return false;
    udp_free_spill(state);
    state->spill = spill;
    state->spill_size = needed;
    return true;
}

// Ends a receive of a datagram too long for the channel: it is gone from the
// socket, and the read fails with a message that says so. Reading only its
// first bytes would run them as a whole message ("set play(gain) 100" cut
// after "1"), so none of it is delivered.
int udp_dropped(UdpState *state, ssize_t length, int limit, int *error_code)
{
    // The I/O layer reads a channel error as return options and a message,
    // a list: the message alone is a list of one.
    Tcl_Obj *message = Tcl_ObjPrintf("datagram of %ld bytes dropped: longer than %d",
                                     static_cast<long>(length), limit);
    Tcl_SetChannelError(state->channel, Tcl_NewListObj(1, &message));
    *error_code = EMSGSIZE;
    return -1;
}

// Receives one datagram, whole or not at all, into the offer and, where the
// offer is shorter than the channel's buffer size, the spill. MSG_TRUNC makes
// the kernel tell a datagram's full length, so a longer one is known as such.
int udp_receive_into(UdpState *state, char *buf, int buf_size, int limit, int *error_code)
{
    const int first = std::min(buf_size, limit);
    struct iovec parts[2] = {
        {buf, static_cast<size_t>(first)},
        {state->spill, static_cast<size_t>(limit - first)},
    };
    struct msghdr message = {};
    message.msg_name = &state->from_addr;
    message.msg_namelen = sizeof state->from_addr;
    message.msg_iov = parts;
    message.msg_iovlen = limit > first ? 2 : 1;
    ssize_t count = recvmsg(state->fd, &message, MSG_TRUNC);
    if (count >= 0 && udp_screens(state) && udp_discards(state, buf, count, first)) {
        // Gone unread; the reader finds nothing this time rather than wait.
        *error_code = EAGAIN;
        return -1;
    }
    if (count > limit)
        return udp_dropped(state, count, limit, error_code);
    if (count > first) {
        state->spill_start = 0;
        state->spill_end = static_cast<int>(count) - first;
        count = first;
    }
    return udp_received(state, count, error_code);
}

// Receives one datagram of up to the channel's buffer size, remembering its
// sender; a longer one is dropped whole. The I/O layer offers less than its
// buffer size when its buffer is partly filled, and a datagram must not be cut
// short by that: what the offer can't take waits in the spill. Without room
// for the spill, the offer is the limit.
int udp_receive(UdpState *state, char *buf, int buf_size, int *error_code)
{
    const int whole_size = Tcl_GetChannelBufferSize(state->channel);
    int limit = whole_size;
    if (buf_size < whole_size && !udp_reserve_spill(state, whole_size - buf_size))
        limit = buf_size;
    return udp_receive_into(state, buf, buf_size, limit, error_code);
}

// Hands over the rest of a split datagram, as much as the offer takes.
int udp_deliver_spill(UdpState *state, char *buf, int buf_size)
{
    int count = std::min(buf_size, state->spill_end - state->spill_start);
    std::memcpy(buf, state->spill + state->spill_start, static_cast<size_t>(count));
    state->spill_start += count;
    return count;
}

// Receives the waiting datagram into the spill, without waiting, for the next
// input call: true when there is something for the reader (a datagram, a
// too-long one's failure, a failed receive), false when nothing was waiting or
// what came was dropped.
bool udp_stage(UdpState *state)
{
    const int limit = Tcl_GetChannelBufferSize(state->channel);
    if (!udp_reserve_spill(state, limit))
        return true;  // the input call receives, and screens, itself
    struct iovec whole = {state->spill, static_cast<size_t>(limit)};
    ssize_t count;
    // Dropped datagrams (an echo, a stranger's) are followed by the next one
    // waiting, up to a bound, so that a command behind an echo needs no
    // other wait, and a flood of strangers cannot hold the loop here.
    int dropped = 0;
    do {
        struct msghdr message = {};
        message.msg_name = &state->from_addr;
        message.msg_namelen = sizeof state->from_addr;
        message.msg_iov = &whole;
        message.msg_iovlen = 1;
        count = recvmsg(state->fd, &message, MSG_TRUNC | MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
    } while (count >= 0 && udp_discards(state, state->spill, count, limit) && ++dropped < UDP_DROPS_PER_STAGE);
    if (count >= 0 && dropped == UDP_DROPS_PER_STAGE)
        return false;
    state->staged = 1;
    state->staged_length = count;
    state->staged_error = count < 0 ? errno : 0;
    state->staged_limit = limit;
    return true;
}

// Hands the staged datagram to the input call, as a receive would have.
int udp_take_staged(UdpState *state, char *buf, int buf_size, int *error_code)
{
    state->staged = 0;
    if (state->staged_length < 0) {
        *error_code = state->staged_error;
        return -1;
    }
    if (state->staged_length > state->staged_limit)
        return udp_dropped(state, state->staged_length, state->staged_limit, error_code);
    state->spill_start = 0;
    state->spill_end = static_cast<int>(state->staged_length);
    return udp_received(state, udp_deliver_spill(state, buf, buf_size), error_code);
}

// Hands a readable or writable socket to the I/O layer's channel handlers. A
// screening channel receives the datagram first and wakes the I/O layer only
// for one it keeps, so a stranger's datagram or the channel's own echo is gone
// before any script runs.
//
// A screening channel then looks for the next datagram at once, up to a few
// per event: a command that came while the last one ran (behind the daemon's
// own echo) is read without another turn of the event loop. The record is
// held meanwhile, since a handler may close the channel.
void udp_notify_channel(ClientData client_data, int mask) noexcept
{
    auto *state = static_cast<UdpState *>(client_data);
    Tcl_Preserve(state);
    for (int turn = 0; turn < UDP_DATAGRAMS_PER_EVENT && mask != 0 && !state->closed; ++turn) {
        if ((mask & TCL_READABLE) && udp_screens(state) && !state->staged
            && state->spill_start == state->spill_end && state->receive_next
            && !udp_stage(state))
            mask &= ~TCL_READABLE;
        if (mask != 0)
            Tcl_NotifyChannel(state->channel, mask);
        // Only a screening channel's readable handler stages the next datagram itself.
        mask = udp_screens(state) && (mask & TCL_READABLE) && !state->staged ? TCL_READABLE : 0;
    }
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
    udp_free_spill(state);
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
// never waits for a second datagram.
int udp_input_proc(ClientData instance_data, char *buf, int buf_size, int *error_code) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    if (state->spill_start < state->spill_end) {
        *error_code = 0;
        return udp_deliver_spill(state, buf, buf_size);
    }
    if (state->receive_next == 0) {
        state->receive_next = 1;
        *error_code = EAGAIN;
        return 0;
    }
    *error_code = 0;
    errno = 0;
    if (buf_size == 0)
        return 0;
    if (state->staged)
        return udp_take_staged(state, buf, buf_size, error_code);
    return udp_receive(state, buf, buf_size, error_code);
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
    if (mask != 0)
        Tcl_CreateFileHandler(state->fd, mask, udp_notify_channel, state);
    else
        Tcl_DeleteFileHandler(state->fd);
}

// Gives out the socket descriptor for either direction.
int udp_get_handle_proc(ClientData instance_data, int, ClientData *handle) noexcept
{
    auto *state = static_cast<UdpState *>(instance_data);
    *handle = reinterpret_cast<ClientData>(static_cast<intptr_t>(state->fd));
    return TCL_OK;
}

} // namespace

bool udp_is_channel(Tcl_Channel chan)
{
    return Tcl_GetChannelType(chan) == &udp_channel_type;
}

// A screening channel's readable event has usually received the datagram
// already, into the spill. It is copied out: a command the reader runs may
// turn the event loop, which receives the next datagram there.
int udp_read_datagram(Tcl_Channel chan, Tcl_DString *datagram)
{
    auto *state = static_cast<UdpState *>(Tcl_GetChannelInstanceData(chan));
    if (!state->staged && !udp_stage(state))
        return 0;
    int error_code = ENOMEM;  // udp_stage had no room to receive into
    if (state->staged) {
        state->staged = 0;
        if (state->staged_length > state->staged_limit)
            udp_dropped(state, state->staged_length, state->staged_limit, &error_code);
        else if (state->staged_length < 0)
            error_code = state->staged_error;
        else {
            Tcl_DStringAppend(datagram, state->spill, static_cast<int>(state->staged_length));
            return 1;
        }
    }
    Tcl_SetErrno(error_code);
    return -1;
}

// Every proc is noexcept: the driver allocates only through Tcl (which never
// throws), and the sender check it calls throws nothing either.
// Tcl 8.6 lays out the channel type by version; this is version 5 with a one-way
// close, no seeking, and no flush, handler, thread or truncate operations.
const Tcl_ChannelType udp_channel_type = {
    "udp",                 // typeName
    TCL_CHANNEL_VERSION_5, // version
    udp_close_proc,          // closeProc
    udp_input_proc,          // inputProc
    udp_output_proc,         // outputProc
    nullptr,               // seekProc
    udp_set_option_proc,      // setOptionProc
    udp_get_option_proc,      // getOptionProc
    udp_watch_proc,          // watchProc
    udp_get_handle_proc,      // getHandleProc
    nullptr,               // close2Proc
    udp_block_mode_proc,      // blockModeProc
    nullptr,               // flushProc
    nullptr,               // handlerProc
    nullptr,               // wideSeekProc
    nullptr,               // threadActionProc
    nullptr,               // truncateProc
};
