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
int UdpReceived(UdpState *statePtr, ssize_t count, int *errorCodePtr)
{
    if (count < 0) {
        *errorCodePtr = errno;
        return -1;
    }
    if (count > 0)
        statePtr->receiveNext = 0;
    return static_cast<int>(count);
}

// Gives back the spill's memory.
void UdpFreeSpill(UdpState *statePtr)
{
    if (statePtr->spill != nullptr)
        ckfree(statePtr->spill);
    statePtr->spill = nullptr;
    statePtr->spillSize = 0;
}

// Makes room for the part of a datagram that an offer of bufSize can't take.
bool UdpReserveSpill(UdpState *statePtr, int needed)
{
    if (statePtr->spillSize >= needed)
        return true;
    auto *spill = static_cast<char *>(attemptckalloc(needed));
    if (spill == nullptr)
        return false;
    UdpFreeSpill(statePtr);
    statePtr->spill = spill;
    statePtr->spillSize = needed;
    return true;
}

// Ends a receive of a datagram too long for the channel: it is gone from the
// socket, and the read fails with a message that says so. Reading only its
// first bytes would run them as a whole message ("set play(gain) 100" cut
// after "1"), so none of it is delivered.
int UdpDropped(UdpState *statePtr, ssize_t length, int limit, int *errorCodePtr)
{
    // The I/O layer reads a channel error as return options and a message,
    // a list: the message alone is a list of one.
    Tcl_Obj *message = Tcl_ObjPrintf("datagram of %ld bytes dropped: longer than %d",
                                     static_cast<long>(length), limit);
    Tcl_SetChannelError(statePtr->channel, Tcl_NewListObj(1, &message));
    *errorCodePtr = EMSGSIZE;
    return -1;
}

// Receives one datagram, whole or not at all, into the offer and, where the
// offer is shorter than the channel's buffer size, the spill. MSG_TRUNC makes
// the kernel tell a datagram's full length, so a longer one is known as such.
int UdpReceiveInto(UdpState *statePtr, char *buf, int bufSize, int limit, int *errorCodePtr)
{
    const int first = std::min(bufSize, limit);
    struct iovec parts[2] = {
        {buf, static_cast<size_t>(first)},
        {statePtr->spill, static_cast<size_t>(limit - first)},
    };
    struct msghdr message = {};
    message.msg_name = &statePtr->fromAddr;
    message.msg_namelen = sizeof statePtr->fromAddr;
    message.msg_iov = parts;
    message.msg_iovlen = limit > first ? 2 : 1;
    ssize_t count = recvmsg(statePtr->fd, &message, MSG_TRUNC);
    if (count >= 0 && UdpScreens(statePtr) && UdpDiscards(statePtr, buf, count, first)) {
        // Gone unread; the reader finds nothing this time rather than wait.
        *errorCodePtr = EAGAIN;
        return -1;
    }
    if (count > limit)
        return UdpDropped(statePtr, count, limit, errorCodePtr);
    if (count > first) {
        statePtr->spillStart = 0;
        statePtr->spillEnd = static_cast<int>(count) - first;
        count = first;
    }
    return UdpReceived(statePtr, count, errorCodePtr);
}

// Receives one datagram of up to the channel's buffer size, remembering its
// sender; a longer one is dropped whole. The I/O layer offers less than its
// buffer size when its buffer is partly filled, and a datagram must not be cut
// short by that: what the offer can't take waits in the spill. Without room
// for the spill, the offer is the limit.
int UdpReceive(UdpState *statePtr, char *buf, int bufSize, int *errorCodePtr)
{
    const int wholeSize = Tcl_GetChannelBufferSize(statePtr->channel);
    int limit = wholeSize;
    if (bufSize < wholeSize && !UdpReserveSpill(statePtr, wholeSize - bufSize))
        limit = bufSize;
    return UdpReceiveInto(statePtr, buf, bufSize, limit, errorCodePtr);
}

// Hands over the rest of a split datagram, as much as the offer takes.
int UdpDeliverSpill(UdpState *statePtr, char *buf, int bufSize)
{
    int count = std::min(bufSize, statePtr->spillEnd - statePtr->spillStart);
    std::memcpy(buf, statePtr->spill + statePtr->spillStart, static_cast<size_t>(count));
    statePtr->spillStart += count;
    return count;
}

// Receives the waiting datagram into the spill, without waiting, for the next
// input call: true when there is something for the reader (a datagram, a
// too-long one's failure, a failed receive), false when nothing was waiting or
// what came was dropped.
bool UdpStage(UdpState *statePtr)
{
    const int limit = Tcl_GetChannelBufferSize(statePtr->channel);
    if (!UdpReserveSpill(statePtr, limit))
        return true;  // the input call receives, and screens, itself
    struct iovec whole = {statePtr->spill, static_cast<size_t>(limit)};
    ssize_t count;
    // Dropped datagrams (an echo, a stranger's) are followed by the next one
    // waiting, up to a bound, so that a command behind an echo needs no
    // other wait, and a flood of strangers cannot hold the loop here.
    int dropped = 0;
    do {
        struct msghdr message = {};
        message.msg_name = &statePtr->fromAddr;
        message.msg_namelen = sizeof statePtr->fromAddr;
        message.msg_iov = &whole;
        message.msg_iovlen = 1;
        count = recvmsg(statePtr->fd, &message, MSG_TRUNC | MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
    } while (count >= 0 && UdpDiscards(statePtr, statePtr->spill, count, limit) && ++dropped < UdpDropsPerStage);
    if (count >= 0 && dropped == UdpDropsPerStage)
        return false;
    statePtr->staged = 1;
    statePtr->stagedLength = count;
    statePtr->stagedError = count < 0 ? errno : 0;
    statePtr->stagedLimit = limit;
    return true;
}

// Hands the staged datagram to the input call, as a receive would have.
int UdpTakeStaged(UdpState *statePtr, char *buf, int bufSize, int *errorCodePtr)
{
    statePtr->staged = 0;
    if (statePtr->stagedLength < 0) {
        *errorCodePtr = statePtr->stagedError;
        return -1;
    }
    if (statePtr->stagedLength > statePtr->stagedLimit)
        return UdpDropped(statePtr, statePtr->stagedLength, statePtr->stagedLimit, errorCodePtr);
    statePtr->spillStart = 0;
    statePtr->spillEnd = static_cast<int>(statePtr->stagedLength);
    return UdpReceived(statePtr, UdpDeliverSpill(statePtr, buf, bufSize), errorCodePtr);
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
void UdpNotifyChannel(ClientData clientData, int mask) noexcept
{
    auto *statePtr = static_cast<UdpState *>(clientData);
    Tcl_Preserve(statePtr);
    for (int turn = 0; turn < UdpDatagramsPerEvent && mask != 0 && !statePtr->closed; ++turn) {
        if ((mask & TCL_READABLE) && UdpScreens(statePtr) && !statePtr->staged
            && statePtr->spillStart == statePtr->spillEnd && statePtr->receiveNext
            && !UdpStage(statePtr))
            mask &= ~TCL_READABLE;
        if (mask != 0)
            Tcl_NotifyChannel(statePtr->channel, mask);
        // Only a screening channel's readable handler stages the next datagram itself.
        mask = UdpScreens(statePtr) && (mask & TCL_READABLE) && !statePtr->staged ? TCL_READABLE : 0;
    }
    Tcl_Release(statePtr);
}

// Switches the socket between blocking and non-blocking mode.
int UdpBlockModeProc(ClientData instanceData, int mode) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    int flags = fcntl(statePtr->fd, F_GETFL);
    if (mode == TCL_MODE_NONBLOCKING)
        flags |= O_NONBLOCK;
    else
        flags &= ~O_NONBLOCK;
    if (fcntl(statePtr->fd, F_SETFL, flags) < 0)
        return errno;
    return 0;
}

// Ends the channel: stops watching, frees the record and closes the socket, which
// also ends its group memberships.
int UdpCloseProc(ClientData instanceData, Tcl_Interp *) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    int fd = statePtr->fd;
    Tcl_DeleteFileHandler(fd);
    UdpFreeSpill(statePtr);
    if (statePtr->echoes != nullptr)
        ckfree(statePtr->echoes);
    statePtr->echoes = nullptr;
    statePtr->localOnly = 0;
    statePtr->closed = 1;
    Tcl_EventuallyFree(statePtr, TCL_DYNAMIC);
    if (close(fd) < 0)
        return errno;
    return 0;
}

// Delivers one datagram per call and reports end of data on the call after it, so
// that a gets on the blocking channel ends its line where the datagram ends and
// never waits for a second datagram.
int UdpInputProc(ClientData instanceData, char *buf, int bufSize, int *errorCodePtr) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    if (statePtr->spillStart < statePtr->spillEnd) {
        *errorCodePtr = 0;
        return UdpDeliverSpill(statePtr, buf, bufSize);
    }
    if (statePtr->receiveNext == 0) {
        statePtr->receiveNext = 1;
        *errorCodePtr = EAGAIN;
        return 0;
    }
    *errorCodePtr = 0;
    errno = 0;
    if (bufSize == 0)
        return 0;
    if (statePtr->staged)
        return UdpTakeStaged(statePtr, buf, bufSize, errorCodePtr);
    return UdpReceive(statePtr, buf, bufSize, errorCodePtr);
}

// Sends the bytes given as one datagram to the channel's destination.
int UdpOutputProc(ClientData instanceData, const char *buf, int toWrite, int *errorCodePtr) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    *errorCodePtr = 0;
    errno = 0;
    ssize_t sent = sendto(statePtr->fd, buf, static_cast<size_t>(toWrite), 0,
                          reinterpret_cast<const struct sockaddr *>(&statePtr->destAddr),
                          sizeof statePtr->destAddr);
    if (sent < 0) {
        *errorCodePtr = errno;
        return -1;
    }
    UdpRememberSent(statePtr, buf, toWrite);
    return static_cast<int>(sent);
}

// Lets the notifier watch the socket for the events the I/O layer asks for.
void UdpWatchProc(ClientData instanceData, int mask) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    if (mask != 0)
        Tcl_CreateFileHandler(statePtr->fd, mask, UdpNotifyChannel, statePtr);
    else
        Tcl_DeleteFileHandler(statePtr->fd);
}

// Gives out the socket descriptor for either direction.
int UdpGetHandleProc(ClientData instanceData, int, ClientData *handlePtr) noexcept
{
    auto *statePtr = static_cast<UdpState *>(instanceData);
    *handlePtr = reinterpret_cast<ClientData>(static_cast<intptr_t>(statePtr->fd));
    return TCL_OK;
}

} // namespace

bool Udp_IsChannel(Tcl_Channel chan)
{
    return Tcl_GetChannelType(chan) == &udpChannelType;
}

// A screening channel's readable event has usually received the datagram
// already, into the spill. It is copied out: a command the reader runs may
// turn the event loop, which receives the next datagram there.
int Udp_ReadDatagram(Tcl_Channel chan, Tcl_DString *datagram)
{
    auto *statePtr = static_cast<UdpState *>(Tcl_GetChannelInstanceData(chan));
    if (!statePtr->staged && !UdpStage(statePtr))
        return 0;
    int errorCode = ENOMEM;  // UdpStage had no room to receive into
    if (statePtr->staged) {
        statePtr->staged = 0;
        if (statePtr->stagedLength > statePtr->stagedLimit)
            UdpDropped(statePtr, statePtr->stagedLength, statePtr->stagedLimit, &errorCode);
        else if (statePtr->stagedLength < 0)
            errorCode = statePtr->stagedError;
        else {
            Tcl_DStringAppend(datagram, statePtr->spill, static_cast<int>(statePtr->stagedLength));
            return 1;
        }
    }
    Tcl_SetErrno(errorCode);
    return -1;
}

// Every proc is noexcept: the driver allocates only through Tcl (which never
// throws), and the sender check it calls throws nothing either.
// Tcl 8.6 lays out the channel type by version; this is version 5 with a one-way
// close, no seeking, and no flush, handler, thread or truncate operations.
const Tcl_ChannelType udpChannelType = {
    "udp",                 // typeName
    TCL_CHANNEL_VERSION_5, // version
    UdpCloseProc,          // closeProc
    UdpInputProc,          // inputProc
    UdpOutputProc,         // outputProc
    nullptr,               // seekProc
    UdpSetOptionProc,      // setOptionProc
    UdpGetOptionProc,      // getOptionProc
    UdpWatchProc,          // watchProc
    UdpGetHandleProc,      // getHandleProc
    nullptr,               // close2Proc
    UdpBlockModeProc,      // blockModeProc
    nullptr,               // flushProc
    nullptr,               // handlerProc
    nullptr,               // wideSeekProc
    nullptr,               // threadActionProc
    nullptr,               // truncateProc
};
