// What the udp command and the udp channel driver share inside src/udp.
#pragma once

#include <netinet/in.h>
#include <tcl.h>

// The datagrams a channel sent lately, oldest first, that may come back to it
// through the multicast loopback. Allocated when -dropechoes is first set.
constexpr int UdpEchoSlots = 256;  // more than the receive buffer holds of short datagrams
constexpr int UdpEchoBytes = 64;   // longer datagrams are not kept: they reach the reader
struct UdpEchoes {
    int first;                     // slot of the oldest datagram waiting for its echo
    int count;                     // datagrams waiting; the oldest is forgotten when full
    int length[UdpEchoSlots];      // bytes of each datagram
    char bytes[UdpEchoSlots][UdpEchoBytes]; // the datagrams themselves
};

// Per-channel record, the channel's instance data. Allocated by
// CreateUdpSocket once the socket is bound, released by UdpCloseProc
// (Tcl_EventuallyFree: the readable handler may still hold it).
struct UdpState {
    int fd;                      // datagram socket; owned here, closed by UdpCloseProc
    int receiveNext;             // 1: next input call receives; 0: it reports end of data
    int member;                  // 1 while joined to the group that destAddr names
    struct sockaddr_in destAddr; // where every output call sends (network byte order)
    struct sockaddr_in fromAddr; // sender of the last datagram received
    Tcl_Channel channel;         // the channel around this record; owned by the interpreter
    // A datagram that arrives when the I/O layer offers less than its buffer size
    // is received whole (up to that size); what the offer couldn't take waits here.
    char *spill;                 // allocated on first need, kept, freed by UdpCloseProc
    int spillSize;               // bytes allocated at spill
    int spillStart;              // next byte of spill to deliver
    int spillEnd;                // end of the bytes waiting in spill
    // Screening (-localonly, -dropechoes): the readable handler receives a datagram
    // itself and wakes the reader only for one it keeps.
    int localOnly;               // 1: a datagram from another host is dropped unread
    UdpEchoes *echoes;           // non-NULL: own looped-back datagrams are dropped; freed by UdpCloseProc
    unsigned short ownPort;      // the socket's bound port (network byte order), known with echoes
    int staged;                  // 1: the handler received a datagram the next input call delivers
    long stagedLength;           // its full length in spill, or -1: the receive failed
    int stagedError;             // errno of the failed receive
    int stagedLimit;             // the buffer size it was received with
    int closed;                  // 1 once UdpCloseProc ran: a handler loop still holding it stops
};

// How many datagrams one readable event of a screening channel hands to its
// reader at most, and how many it drops while looking for one to hand over:
// bounds that let timers and other descriptors have their turn.
constexpr int UdpDatagramsPerEvent = 8;
constexpr int UdpDropsPerStage = 64;

// 1 when the channel screens datagrams before the reader sees them.
inline int UdpScreens(const UdpState *statePtr)
{
    return statePtr->localOnly || statePtr->echoes != nullptr;
}

// Remembers a datagram just sent, for a channel that drops its own echoes.
void UdpRememberSent(UdpState *statePtr, const char *buf, int length);
// True when the datagram in buf is one the channel sent, looped back; it is forgotten then.
bool UdpIsOwnEcho(UdpState *statePtr, const char *buf, long length);

// The channel type behind every channel that udp creates.
extern const Tcl_ChannelType udpChannelType;

// Ends a Tcl_AppendResult argument list.
constexpr const char *UdpEndOfArgs = nullptr;

// Fills addr from a host (NULL: any address) and port; 0 when the host doesn't resolve.
int CreateUdpSocketAddress(struct sockaddr_in *addr, const char *host, int port);
// 1 when text is a dotted IPv4 address in 224.0.0.0/4.
int IsMulticastAddress(const char *text);
// 1 when the channel's destination is a multicast group.
int UdpIsMulticast(const UdpState *statePtr);

// Opens a bound datagram socket and its record; NULL (message in interp) on failure.
UdpState *CreateUdpSocket(Tcl_Interp *interp, int port, const char *host, int server,
                          const char *myaddr, int myport);
Tcl_Channel OpenUdpClient(Tcl_Interp *interp, int port, const char *host,
                          const char *myaddr, int myport);
Tcl_Channel OpenUdpServer(Tcl_Interp *interp, int port, const char *myaddr);

// The udp command: udp ?-myaddr a? ?-myport p? host port | udp -server ?-myaddr a? port.
int UdpCmd(ClientData clientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept;

// Group membership of the socket on the default interface; setsockopt's result.
int JoinMulticastGroup(int fd, const char *group);
int LeaveMulticastGroup(int fd, const char *group);

// The channel options -toport, -toaddr, -ttl, -loopback, -member, -broadcast and the
// read-only -fromport, -fromaddr. A value the option can't take (a port outside
// 1..65535, a ttl outside 0..255, an address that doesn't resolve, a word that is no
// boolean), an unknown option and a socket that refuses a setting or a reading are
// errors with a message in interp, when there is one; nothing is bent to fit.
int UdpSetOptionProc(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                     const char *value) noexcept;
int UdpGetOptionProc(ClientData instanceData, Tcl_Interp *interp, const char *optionName,
                     Tcl_DString *dsPtr) noexcept;

// Exported by libtcl8.6 without a public header: port parsing as the core's own
// sockets do it, and the core's minimum socket buffer sizes.
extern "C" int TclSockGetPort(Tcl_Interp *interp, const char *string, const char *proto,
                              int *portPtr);
extern "C" int TclSockMinimumBuffers(void *sock, int size);

// True when a received datagram (whole in buf when length fits there) is to be
// dropped unread: a stranger's on a -localonly channel, or the channel's own echo.
bool UdpDiscards(UdpState *statePtr, const char *buf, long length, long inBuf);
