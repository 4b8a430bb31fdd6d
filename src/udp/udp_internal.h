// What the udp command and the udp channel driver share inside src/udp.
#pragma once

#include <netinet/in.h>
#include <tcl.h>

// The datagrams a channel sent lately, oldest first, that may come back to it
// through the multicast loopback. Allocated when -dropechoes is first set.
constexpr int UDP_ECHO_SLOTS = 256;  // more than the receive buffer holds of short datagrams
constexpr int UDP_ECHO_BYTES = 64;   // longer datagrams are not kept: they reach the reader
struct UdpEchoes {
    int first;                     // slot of the oldest datagram waiting for its echo
    int count;                     // datagrams waiting; the oldest is forgotten when full
    int length[UDP_ECHO_SLOTS];      // bytes of each datagram
    char bytes[UDP_ECHO_SLOTS][UDP_ECHO_BYTES]; // the datagrams themselves
};

// Per-channel record, the channel's instance data. Allocated by
// udp_create_socket once the socket is bound, released by udp_close_proc
// (Tcl_EventuallyFree: the readable handler may still hold it).
struct UdpState {
    int fd;                      // datagram socket; owned here, closed by udp_close_proc
    int receive_next;             // 1: next input call receives; 0: it reports end of data
    int member;                  // 1 while joined to the group that dest_addr names
    struct sockaddr_in dest_addr; // where every output call sends (network byte order)
    struct sockaddr_in from_addr; // sender of the last datagram received
    Tcl_Channel channel;         // the channel around this record; owned by the interpreter
    // A datagram that arrives when the I/O layer offers less than its buffer size
    // is received whole (up to that size); what the offer couldn't take waits here.
    char *spill;                 // allocated on first need, kept, freed by udp_close_proc
    int spill_size;               // bytes allocated at spill
    int spill_start;              // next byte of spill to deliver
    int spill_end;                // end of the bytes waiting in spill
    // Screening (-localonly, -dropechoes): the readable handler receives a datagram
    // itself and wakes the reader only for one it keeps.
    int local_only;               // 1: a datagram from another host is dropped unread
    UdpEchoes *echoes;           // non-NULL: own looped-back datagrams are dropped; freed by udp_close_proc
    unsigned short own_port;      // the socket's bound port (network byte order), known with echoes
    int staged;                  // 1: the handler received a datagram the next input call delivers
    long staged_length;           // its full length in spill, or -1: the receive failed
    int staged_error;             // errno of the failed receive
    int staged_limit;             // the buffer size it was received with
    int closed;                  // 1 once udp_close_proc ran: a handler loop still holding it stops
};

// How many datagrams one readable event of a screening channel hands to its
// reader at most, and how many it drops while looking for one to hand over:
// bounds that let timers and other descriptors have their turn.
constexpr int UDP_DATAGRAMS_PER_EVENT = 8;
constexpr int UDP_DROPS_PER_STAGE = 64;

// 1 when the channel screens datagrams before the reader sees them.
inline int udp_screens(const UdpState *state)
{
    return state->local_only || state->echoes != nullptr;
}

// Remembers a datagram just sent, for a channel that drops its own echoes.
void udp_remember_sent(UdpState *state, const char *buf, int length);
// True when the datagram in buf is one the channel sent, looped back; it is forgotten then.
bool udp_is_own_echo(UdpState *state, const char *buf, long length);

// The channel type behind every channel that udp creates.
extern const Tcl_ChannelType udp_channel_type;

// Ends a Tcl_AppendResult argument list.
constexpr const char *UDP_END_OF_ARGS = nullptr;

// Fills addr from a host (NULL: any address) and port; 0 when the host doesn't resolve.
int udp_socket_address(struct sockaddr_in *addr, const char *host, int port);
// 1 when text is a dotted IPv4 address in 224.0.0.0/4.
int udp_is_multicast_address(const char *text);
// 1 when the channel's destination is a multicast group.
int udp_is_multicast(const UdpState *state);

// Opens a bound datagram socket and its record; NULL (message in interp) on failure.
UdpState *udp_create_socket(Tcl_Interp *interp, int port, const char *host, int server,
                          const char *myaddr, int myport);
Tcl_Channel udp_open_client(Tcl_Interp *interp, int port, const char *host,
                          const char *myaddr, int myport);
Tcl_Channel udp_open_server(Tcl_Interp *interp, int port, const char *myaddr);

// The udp command: udp ?-myaddr a? ?-myport p? host port | udp -server ?-myaddr a? port.
int udp_cmd(ClientData client_data, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// Group membership of the socket on the default interface; setsockopt's result.
int udp_join_group(int fd, const char *group);
int udp_leave_group(int fd, const char *group);

// The channel options -toport, -toaddr, -ttl, -loopback, -member, -broadcast and the
// read-only -fromport, -fromaddr. A value the option can't take (a port outside
// 1..65535, a ttl outside 0..255, an address that doesn't resolve, a word that is no
// boolean), an unknown option and a socket that refuses a setting or a reading are
// errors with a message in interp, when there is one; nothing is bent to fit.
int udp_set_option_proc(ClientData instance_data, Tcl_Interp *interp, const char *option_name,
                     const char *value) noexcept;
int udp_get_option_proc(ClientData instance_data, Tcl_Interp *interp, const char *option_name,
                     Tcl_DString *ds) noexcept;

// Exported by libtcl8.6 without a public header: port parsing as the core's own
// sockets do it, and the core's minimum socket buffer sizes.
extern "C" int TclSockGetPort(Tcl_Interp *interp, const char *string, const char *proto,
                              int *portPtr);
extern "C" int TclSockMinimumBuffers(void *sock, int size);

// True when a received datagram (whole in buf when length fits there) is to be
// dropped unread: a stranger's on a -localonly channel, or the channel's own echo.
bool udp_discards(UdpState *state, const char *buf, long length, long inBuf);
