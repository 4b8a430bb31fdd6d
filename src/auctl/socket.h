// The multicast socket auctl talks through.
//
// Commands go to the group with TTL 0, so they never leave this host, and
// with multicast loopback on, so that a daemon on this host hears them.
// Listening means binding to the group address and port, as the daemon
// does, and joining the group.
#pragma once

#include <netinet/in.h>

#include <string>

// Where the daemon listens: the group and the port.
struct AuctlEndpoint {
    in_addr group;  // an IPv4 multicast address
    in_port_t port; // host byte order
};

// Reads a dotted IPv4 multicast address; false for anything else.
bool auctl_parse_group(const std::string &text, in_addr &group);

// The endpoint as "225.2.0.1:5010", for messages.
std::string auctl_endpoint_text(const AuctlEndpoint &ep);

// A socket that can only send to the group. -1 with ERROR set on failure.
int auctl_open_sender(std::string &error);

// A socket that sends to the group and receives everything sent to it
// (our own datagrams included). -1 with ERROR set on failure.
int auctl_open_listener(const AuctlEndpoint &ep, std::string &error);

// Sends one datagram to the group. False with ERROR set on failure.
bool auctl_send(int fd, const AuctlEndpoint &ep, const std::string &datagram,
                std::string &error);

// Reads one waiting datagram. False with ERROR set on failure.
bool auctl_receive(int fd, std::string &datagram, std::string &error);

// The same, with the sender's address in SENDER.
bool auctl_receive_from(int fd, std::string &datagram, in_addr &sender, std::string &error);
