// What the udp command and the udp channel driver share inside src/udp.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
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

// How many datagrams one receive takes at most (recvmmsg), and how many bytes
// the batch may hold: a channel with a large buffer size takes fewer at once.
constexpr int UDP_BATCH_SLOTS = 8;
constexpr int UDP_BATCH_BYTES = 32768;

// The datagrams one receive took off the socket, screened, and not yet handed
// over. Each slot holds up to the channel's buffer size; a datagram longer
// than that stays in its slot as a failure of the read that takes it.
// Allocated on the first receive (again when the buffer size has changed and
// the batch is empty), freed by udp_close_proc.
struct UdpBatch {
    int limit;                                  // bytes per slot: the buffer size it was made for
    int slots;                                  // slots a receive may fill
    int count;                                  // slots the last receive filled
    int next;                                   // the slot handed over next; count: none left
    int offset;                                 // bytes of that slot handed over already (a short offer)
    int error;                                  // errno of a failed receive, handed over once; 0: none
    bool drained;                               // the last receive came back short: nothing more waited
    long length[UDP_BATCH_SLOTS];               // each datagram's full length; -1: screened out
    struct sockaddr_in sender[UDP_BATCH_SLOTS]; // who sent each
    struct iovec part[UDP_BATCH_SLOTS];         // each slot's bytes
    struct mmsghdr header[UDP_BATCH_SLOTS];     // what recvmmsg fills
    char *bytes;                                // slots * limit bytes, right after the record
};

// Per-channel record, the channel's instance data. Allocated by
// udp_create_socket once the socket is bound, released by udp_close_proc
// (Tcl_EventuallyFree: the readable handler may still hold it).
struct UdpState {
    int fd;                       // datagram socket; owned here, closed by udp_close_proc
    int receive_next;             // 1: next input call receives; 0: it reports end of data
    int member;                   // 1 while joined to the group that dest_addr names
    struct sockaddr_in dest_addr; // where every output call sends (network byte order)
    struct sockaddr_in from_addr; // sender of the last datagram handed over
    Tcl_Channel channel;          // the channel around this record; owned by the interpreter
    // The one receive path (udp_receive.cpp): the readable handler, the input
    // call and udp_read_datagram all take datagrams from the batch.
    UdpBatch *batch;              // nullptr until the first receive
    unsigned long takes;          // counts what was handed over (datagrams, failures, end-of-data reports)
    int watch_mask;               // what the I/O layer watches for
    int rounds;                   // readable rounds running (a handler may turn the event loop)
    Tcl_TimerToken ready_timer;   // hands over a batch the notifier cannot see; nullptr: none armed
    // Screening (-localonly, -dropechoes), done as datagrams are received.
    int local_only;               // 1: a datagram from another host is dropped unread
    UdpEchoes *echoes;            // non-NULL: own looped-back datagrams are dropped; freed by udp_close_proc
    unsigned short own_port;      // the socket's bound port (network byte order), known with echoes
    int closed;                   // 1 once udp_close_proc ran: a round still holding it stops
};

// How many times one readable event calls the channel's handlers at most, and
// how many receives it makes: bounds that let timers and other descriptors
// have their turn under a flood.
constexpr int UDP_DATAGRAMS_PER_EVENT = 8;
constexpr int UDP_RECEIVES_PER_EVENT = 8;

// 1 when the channel screens datagrams before the reader sees them.
inline int udp_screens(const UdpState *state)
{
    return state->local_only || state->echoes != nullptr;
}

// The bytes of a datagram not yet handed over.
struct UdpDatagram {
    const char *bytes;
    int length;
};

// Takes the next datagram: receives first when the batch is empty, with
// flags MSG_DONTWAIT (never waits) or MSG_WAITFORONE (waits on a blocking
// socket for the first). 1: *datagram is its rest, which udp_consume then
// hands over; 0: nothing kept was waiting; -1: *error tells why the read
// failed (EMSGSIZE: a datagram too long for the batch, gone, with the
// channel's error saying so).
int udp_take(UdpState *state, int flags, UdpDatagram *datagram, int *error);
// Marks count bytes of the taken datagram handed over; all of them release its slot.
void udp_consume(UdpState *state, int count);
// Hands the batch to the channel's readable handlers, receiving as it goes.
void udp_readable_round(UdpState *state);
// Keeps a channel whose batch holds datagrams ready for its readable handlers,
// since the socket may no longer say so.
void udp_keep_ready(UdpState *state);
// Gives back the batch and stops keeping the channel ready.
void udp_release_batch(UdpState *state);

// Remembers a datagram just sent, for a channel that drops its own echoes.
void udp_remember_sent(UdpState *state, const char *buf, int length);
// True when the datagram in buf, from sender, is one the channel sent, looped
// back; it is forgotten then.
bool udp_is_own_echo(UdpState *state, const char *buf, long length, const struct sockaddr_in &sender);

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

// True when a received datagram (whole in buf when length fits in in_buf) is
// to be dropped unread: a stranger's on a -localonly channel, or the
// channel's own echo.
bool udp_discards(UdpState *state, const char *buf, long length, long in_buf, const struct sockaddr_in &sender);
