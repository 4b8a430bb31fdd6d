// Which datagrams a screening udp channel drops before its reader sees them:
// those of other hosts (-localonly) and its own, looped back (-dropechoes).
#include "udp_internal.h"

#include <cstring>

#include "host_address.h"

namespace {

// The slot of the Nth datagram waiting for its echo, counted from the oldest.
int udp_echo_slot(const UdpEchoes *echoes, int n)
{
    return (echoes->first + n) % UDP_ECHO_SLOTS;
}

// Forgets the oldest N datagrams waiting for their echoes.
void udp_forget_echoes(UdpEchoes *echoes, int n)
{
    echoes->first = udp_echo_slot(echoes, n);
    echoes->count -= n;
}

// True when the datagram came from the channel's own socket: this host, its port.
bool udp_from_itself(const UdpState *state, const struct sockaddr_in &sender)
{
    return sender.sin_port == state->own_port && host_has_address(sender.sin_addr);
}

} // namespace

// A full list forgets its oldest datagram: an echo that never came (loopback
// off, or dropped by a full receive buffer) must not hold a slot for ever.
void udp_remember_sent(UdpState *state, const char *buf, int length)
{
    UdpEchoes *echoes = state->echoes;
    if (echoes == nullptr || length > UDP_ECHO_BYTES)
        return;
    if (echoes->count == UDP_ECHO_SLOTS)
        udp_forget_echoes(echoes, 1);
    const int slot = udp_echo_slot(echoes, echoes->count++);
    echoes->length[slot] = length;
    std::memcpy(echoes->bytes[slot], buf, static_cast<size_t>(length));
}

// Echoes come back in the order sent, so the search starts at the oldest;
// those before a match never came back and are forgotten with it.
bool udp_is_own_echo(UdpState *state, const char *buf, long length, const struct sockaddr_in &sender)
{
    UdpEchoes *echoes = state->echoes;
    if (echoes == nullptr || echoes->count == 0 || length > UDP_ECHO_BYTES || !udp_from_itself(state, sender))
        return false;
    for (int n = 0; n < echoes->count; n++) {
        const int slot = udp_echo_slot(echoes, n);
        if (echoes->length[slot] == length
            && std::memcmp(echoes->bytes[slot], buf, static_cast<size_t>(length)) == 0) {
            udp_forget_echoes(echoes, n + 1);
            return true;
        }
    }
    return false;
}

// A stranger's datagram is dropped whatever its length, so that only a sender
// on this host learns that its datagram was too long. An echo is looked for
// only in a datagram that lies whole in buf.
bool udp_discards(UdpState *state, const char *buf, long length, long in_buf, const struct sockaddr_in &sender)
{
    if (state->local_only && !host_has_address(sender.sin_addr))
        return true;
    return length <= in_buf && udp_is_own_echo(state, buf, length, sender);
}
