// Which datagrams a screening udp channel drops before its reader sees them:
// those of other hosts (-localonly) and its own, looped back (-dropechoes).
#include "udp_internal.h"

#include <cstring>

#include "host_address.h"

namespace {

// The slot of the Nth datagram waiting for its echo, counted from the oldest.
int UdpEchoSlot(const UdpEchoes *echoes, int n)
{
    return (echoes->first + n) % UdpEchoSlots;
}

// Forgets the oldest N datagrams waiting for their echoes.
void UdpForgetEchoes(UdpEchoes *echoes, int n)
{
    echoes->first = UdpEchoSlot(echoes, n);
    echoes->count -= n;
}

// True when the datagram came from the channel's own socket: this host, its port.
bool UdpFromItself(const UdpState *statePtr)
{
    return statePtr->fromAddr.sin_port == statePtr->ownPort
           && host_has_address(statePtr->fromAddr.sin_addr);
}

} // namespace

// A full list forgets its oldest datagram: an echo that never came (loopback
// off, or dropped by a full receive buffer) must not hold a slot for ever.
void UdpRememberSent(UdpState *statePtr, const char *buf, int length)
{
    UdpEchoes *echoes = statePtr->echoes;
    if (echoes == nullptr || length > UdpEchoBytes)
        return;
    if (echoes->count == UdpEchoSlots)
        UdpForgetEchoes(echoes, 1);
    const int slot = UdpEchoSlot(echoes, echoes->count++);
    echoes->length[slot] = length;
    std::memcpy(echoes->bytes[slot], buf, static_cast<size_t>(length));
}

// Echoes come back in the order sent, so the search starts at the oldest;
// those before a match never came back and are forgotten with it.
bool UdpIsOwnEcho(UdpState *statePtr, const char *buf, long length)
{
    UdpEchoes *echoes = statePtr->echoes;
    if (echoes == nullptr || echoes->count == 0 || length > UdpEchoBytes || !UdpFromItself(statePtr))
        return false;
    for (int n = 0; n < echoes->count; n++) {
        const int slot = UdpEchoSlot(echoes, n);
        if (echoes->length[slot] == length
            && std::memcmp(echoes->bytes[slot], buf, static_cast<size_t>(length)) == 0) {
            UdpForgetEchoes(echoes, n + 1);
            return true;
        }
    }
    return false;
}

// A stranger's datagram is dropped whatever its length, so that only a sender
// on this host learns that its datagram was too long. An echo is looked for
// only in a datagram that lies whole in buf.
bool UdpDiscards(UdpState *statePtr, const char *buf, long length, long inBuf)
{
    if (statePtr->localOnly && !host_has_address(statePtr->fromAddr.sin_addr))
        return true;
    return length <= inBuf && UdpIsOwnEcho(statePtr, buf, length);
}
