# The UDP transport of the control channel: one datagram per message on the
# multicast group, in both directions.

# Opens the control channel on the group and port of {transport host port},
# where the daemon then announces.
proc control_init_udp {controller} {
    global c control_address
    set host [lindex $controller 1]
    set port [lindex $controller 2]
    set c [udp $host $port]
    set control_address "$host port $port"
    Tcl_SetSockBuffer $c
    fconfigure $c -ttl 0
    fconfigure $c -buffering none
    fconfigure $c -member 1
    # Strangers' datagrams and the daemon's own echoes go before any script.
    fconfigure $c -localonly 1 -dropechoes 1
    # The compiled reader takes each datagram and executes its messages
    # (control_eval's work) with no script in between; a failed message is
    # reported on standard error and refused on the group.
    control_listen $c

    # The daemon's announcements go to the group on this channel, one
    # datagram each, without a line end.
    audio_announce_on $c
}
