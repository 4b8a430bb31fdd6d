// The udp channel's one receive path. Every datagram comes off the socket
// here, a batch at a time (recvmmsg), is screened as it comes (a stranger's
// on a -localonly channel, the channel's own echo on a -dropechoes one), and
// waits in the batch until it is handed over: to the I/O layer's input call
// (gets, read) or whole to udp_read_datagram (the daemon's reader). A batch
// that comes back short means the socket is drained, so no read is made
// only to find nothing.
#include "udp.h"
#include "udp_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The first byte of a slot.
char *udp_slot_bytes(const UdpBatch *batch, int slot)
{
    return batch->bytes + static_cast<size_t>(slot) * static_cast<size_t>(batch->limit);
}

// Makes the batch fit the channel's buffer size, when it is empty; false
// without memory for it.
bool udp_batch_fits(UdpState *state)
{
    const int limit = Tcl_GetChannelBufferSize(state->channel);
    if (state->batch != nullptr && state->batch->limit == limit)
        return true;
    const int slots = std::clamp(UDP_BATCH_BYTES / limit, 1, UDP_BATCH_SLOTS);
    const size_t size = sizeof(UdpBatch) + static_cast<size_t>(slots) * static_cast<size_t>(limit);
    auto *batch = static_cast<UdpBatch *>(static_cast<void *>(attemptckalloc(size)));
    if (batch == nullptr)
        return false;
    std::memset(batch, 0, sizeof *batch);
    batch->limit = limit;
    batch->slots = slots;
    batch->bytes = reinterpret_cast<char *>(batch + 1);
    for (int slot = 0; slot < slots; ++slot) {
        batch->part[slot] = {udp_slot_bytes(batch, slot), static_cast<size_t>(limit)};
        batch->header[slot].msg_hdr.msg_iov = &batch->part[slot];
        batch->header[slot].msg_hdr.msg_iovlen = 1;
        batch->header[slot].msg_hdr.msg_name = &batch->sender[slot];
        batch->header[slot].msg_hdr.msg_namelen = sizeof batch->sender[slot];
    }
    if (state->batch != nullptr)
        ckfree(state->batch);
    state->batch = batch;
    return true;
}

// True when the batch holds something to hand over: a datagram, or a failure.
bool udp_batch_holds(const UdpState *state)
{
    const UdpBatch *batch = state->batch;
    return batch != nullptr && (batch->next < batch->count || batch->error != 0);
}

// Moves past the slots whose datagrams were screened out.
void udp_skip_screened(UdpBatch *batch)
{
    while (batch->next < batch->count && batch->length[batch->next] < 0)
        ++batch->next;
}

// Receives what waits on the socket into the empty batch, up to its slots,
// and screens each datagram. MSG_TRUNC makes the kernel tell each
// datagram's full length, so one longer than its slot is known as such.
void udp_fill(UdpState *state, int flags)
{
    UdpBatch *batch = state->batch;
    // The kernel changed the address lengths of the slots it filled last time only.
    for (int slot = 0; slot < batch->count; ++slot)
        batch->header[slot].msg_hdr.msg_namelen = sizeof batch->sender[slot];
    const int got = recvmmsg(state->fd, batch->header, static_cast<unsigned>(batch->slots), flags | MSG_TRUNC, nullptr);
    batch->next = 0;
    batch->offset = 0;
    batch->count = std::max(got, 0);
    batch->drained = got < batch->slots;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        batch->error = errno;
    for (int slot = 0; slot < batch->count; ++slot) {
        const long length = static_cast<long>(batch->header[slot].msg_len);
        const bool dropped = udp_screens(state)
                             && udp_discards(state, udp_slot_bytes(batch, slot), length, batch->limit, batch->sender[slot]);
        batch->length[slot] = dropped ? -1 : length;
    }
    udp_skip_screened(batch);
}

// Fails a read with the datagram too long for the channel: it is gone, and
// none of it is handed over. Reading only its first bytes would run them as
// a whole message ("set play(gain) 100" cut after "1").
int udp_dropped(UdpState *state, long length, int limit, int *error)
{
    // The I/O layer reads a channel error as return options and a message,
    // a list: the message alone is a list of one.
    Tcl_Obj *message = Tcl_ObjPrintf("datagram of %ld bytes dropped: longer than %d", length, limit);
    Tcl_SetChannelError(state->channel, Tcl_NewListObj(1, &message));
    *error = EMSGSIZE;
    return -1;
}

// Runs a round for a batch that the notifier could not see.
void udp_ready_timer(ClientData client_data) noexcept
{
    auto *state = static_cast<UdpState *>(client_data);
    state->ready_timer = nullptr;
    if (state->watch_mask & TCL_READABLE) {
        Tcl_Preserve(state);
        udp_readable_round(state);
        Tcl_Release(state);
    }
}

} // namespace

int udp_take(UdpState *state, int flags, UdpDatagram *datagram, int *error)
{
    if (!udp_batch_holds(state)) {
        if (!udp_batch_fits(state)) {
            *error = ENOMEM;
            return -1;
        }
        udp_fill(state, flags);
        if (!udp_batch_holds(state))
            return 0;
    }
    UdpBatch *batch = state->batch;
    ++state->takes;
    if (batch->next == batch->count) {
        *error = batch->error;
        batch->error = 0;
        return -1;
    }
    const int slot = batch->next;
    state->from_addr = batch->sender[slot];
    if (batch->length[slot] > batch->limit) {
        ++batch->next;
        udp_skip_screened(batch);
        return udp_dropped(state, batch->length[slot], batch->limit, error);
    }
    datagram->bytes = udp_slot_bytes(batch, slot) + batch->offset;
    datagram->length = static_cast<int>(batch->length[slot]) - batch->offset;
    return 1;
}

void udp_consume(UdpState *state, int count)
{
    UdpBatch *batch = state->batch;
    batch->offset += count;
    if (batch->offset < batch->length[batch->next])
        return;
    batch->offset = 0;
    ++batch->next;
    udp_skip_screened(batch);
}

// One readable event: the batch is handed to the handlers one call at a
// time, each taking one datagram, and when it is empty the socket is read
// again, once more after a short batch: what the handlers sent comes back
// as an echo (dropped there) and a command that came meanwhile is taken
// without another wait. The round ends when a receive finds nothing kept on
// a drained socket, when a handler takes nothing, when the channel closes,
// or at the bounds. The record is held by the caller, since a handler may
// close the channel.
void udp_readable_round(UdpState *state)
{
    ++state->rounds;
    int handed = 0;
    for (int receives = 0; receives < UDP_RECEIVES_PER_EVENT && !state->closed; ++receives) {
        if (!udp_batch_holds(state)) {
            if (!udp_batch_fits(state)) {
                // The handler's read fails with ENOMEM, and says so.
                Tcl_NotifyChannel(state->channel, TCL_READABLE);
                break;
            }
            udp_fill(state, MSG_DONTWAIT);
        }
        const bool drained = state->batch->drained;
        bool took = false;
        while (!state->closed && handed < UDP_DATAGRAMS_PER_EVENT && udp_batch_holds(state)) {
            const unsigned long before = state->takes;
            Tcl_NotifyChannel(state->channel, TCL_READABLE);
            if (state->takes == before)
                break;
            ++handed;
            took = true;
        }
        if ((!took && drained) || state->closed || handed == UDP_DATAGRAMS_PER_EVENT || udp_batch_holds(state))
            break;
    }
    --state->rounds;
    udp_keep_ready(state);
}

// A timer of no delay: the round runs at the next turn of the event loop,
// after the files that are ready then.
void udp_keep_ready(UdpState *state)
{
    if (state->closed || state->rounds > 0 || state->ready_timer != nullptr || !(state->watch_mask & TCL_READABLE)
        || !udp_batch_holds(state))
        return;
    state->ready_timer = Tcl_CreateTimerHandler(0, udp_ready_timer, state);
}

void udp_release_batch(UdpState *state)
{
    if (state->ready_timer != nullptr)
        Tcl_DeleteTimerHandler(state->ready_timer);
    state->ready_timer = nullptr;
    if (state->batch != nullptr)
        ckfree(state->batch);
    state->batch = nullptr;
}

bool udp_is_channel(Tcl_Channel chan)
{
    return Tcl_GetChannelType(chan) == &udp_channel_type;
}

// The datagram is copied out before the reader runs it: a command may turn
// the event loop, which receives into the batch.
int udp_read_datagram(Tcl_Channel chan, Tcl_DString *datagram)
{
    auto *state = static_cast<UdpState *>(Tcl_GetChannelInstanceData(chan));
    UdpDatagram taken;
    int error = 0;
    const int got = udp_take(state, MSG_DONTWAIT, &taken, &error);
    if (got > 0) {
        Tcl_DStringAppend(datagram, taken.bytes, taken.length);
        udp_consume(state, taken.length);
    } else if (got < 0) {
        Tcl_SetErrno(error);
    }
    udp_keep_ready(state);
    return got;
}
