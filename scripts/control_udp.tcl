# The UDP transport of the control channel: one datagram per message on the
# multicast group, in both directions.

# Reads one control message and executes it. Every message stands alone: a
# message that fails is reported on standard error as one line (at a
# bounded rate), and the next datagram is read as usual. The channel has
# dropped, before this runs, what is no message for the daemon: a datagram
# from another host (the daemon's datagrams never leave the host, TTL 0, so
# its controller is on this host) and the daemon's own announcements looped
# back to it. A datagram longer than one read is dropped whole by the
# channel, whose read then fails saying so.
proc control_read_udp {chan} {
    if {[catch {
        set msg [gets $chan]
        # The address word and the command text part at the first space;
        # the address word is matched as it stands, so a datagram meant for
        # someone else is never parsed.
        set space [string first " " $msg]
        if {$space >= 0 && [string match */au_ctrl/* [string range $msg 0 [expr {$space - 1}]]]} {
            control_eval [string range $msg [expr {$space + 1}] end]
        }
    } err] == 1} {
        control_report_failure $err
    }
}

# Opens the control channel on the group and port of {transport host port},
# and defines control_send once the channel is ready.
proc control_init_udp {controller} {
    global c
    set host [lindex $controller 1]
    set port [lindex $controller 2]
    set c [udp $host $port]
    Tcl_SetSockBuffer $c
    fconfigure $c -ttl 0
    fconfigure $c -buffering none
    fconfigure $c -member 1
    # Strangers' datagrams and the daemon's own echoes go before any script.
    fconfigure $c -localonly 1 -dropechoes 1
    fileevent $c readable {control_read_udp $c}

    # control_send MSG: sends one message to the group as one datagram,
    # without a line end (an alias costs no procedure's frame).
    interp alias {} control_send {} puts -nonewline $c
}
