# Start-up: the daemon's service procedures, then the control channel and
# the first announcements.

# Starts the service once the control channel is open: arms the watchdog,
# loads the port lists, sets the remembered gains, attaches the script traces
# and announces the current state.
proc nuv_audioctl {} {
    global keb_active_flag in_list out_list gain record play monitor
    set keb_active_flag 0
    after 20000 check_keb_activity

    set port_lists [ports]
    set in_list [lindex $port_lists 0]
    set out_list [lindex $port_lists 1]

    # A remembered gain per port, starting from the current levels.
    foreach {key element} {
        microphone_in record(gain)   line_in record(gain)   digital_in record(gain)
        line_out play(gain)   digital_out play(gain)   speaker_out play(gain)
        headphone_out play(gain)   monitor monitor(gain)
    } {
        if {![info exists gain($key)]} {
            set gain($key) [set $element]
        }
    }

    # Attached after the compiled traces, so these run first and see the
    # value as written.
    trace variable record(port) w rec_port_trace
    trace variable play(port) w play_port_trace
    trace variable record(gain) w rec_gain_trace
    trace variable play(gain) w play_gain_trace

    control_announce_state
}

# Selects the input port after the current one in in_list, wrapping round;
# a current name that is not in the list selects the first.
proc rec_port_handler {} {
    global record in_list
    control_select_port record [control_next_port record $in_list $record(port)]
    control_send "*/au_ctrl/* record(port) $record(port)"
}

# Selects the output port after the current one in out_list, wrapping round.
proc play_port_handler {} {
    global play out_list
    control_select_port play [control_next_port play $out_list $play(port)]
    control_send "*/au_ctrl/* play(port) $play(port)"
}

# The name after the current one in a side's port list, wrapping round.
proc control_next_port {array ports current} {
    if {[llength $ports] == 0} {
        error "the mixer has no $array port to select"
    }
    return [lindex $ports [expr {([lsearch -exact $ports $current] + 1) % [llength $ports]}]]
}

# After a write of record(port), by a command or by the publisher.
proc rec_port_trace {name1 name2 op} {
    port_trace_script record _in
}

# After a write of play(port), by a command or by the publisher.
proc play_port_trace {name1 name2 op} {
    port_trace_script play _out
}

# Selects the port just written, then gives it the gain remembered for it
# ("*" remembers nothing), and announces the port. The selection comes
# first, so that the gain reaches the new input: the mixer sets the gain
# of the input that records. A port the device refuses is put back, and no
# level changes. A name that is no port of the mixer (the publisher's
# "invalid") is only announced.
proc port_trace_script {array suffix} {
    global gain
    upvar #0 $array element
    set port $element(port)
    if {$port in [control_ports $array]} {
        if {[catch {audio_port $array $port} refusal]} {
            set element(port) [audio_port $array]
            error $refusal
        }
        if {[info exists gain($port$suffix)] && $gain($port$suffix) ne "*"} {
            set element(gain) $gain($port$suffix)
        }
    }
    control_send "*/au_ctrl/* $array\(port) $element(port)"
}

# After a write of record(gain): remembers it for the current input, as
# written, and announces it.
proc rec_gain_trace {name1 name2 op} {
    global record
    remember_gain record _in
    control_send "*/au_ctrl/* record(gain) $record(gain)"
}

# After a write of play(gain): remembers it for the current output and
# announces it.
proc play_gain_trace {name1 name2 op} {
    global play
    remember_gain play _out
    control_send "*/au_ctrl/* play(gain) $play(gain)"
}

# Remembers the gain just written for the side's current port; there is
# nothing to remember for a port the mixer does not have ("invalid").
proc remember_gain {array suffix} {
    global gain
    upvar #0 $array element
    if {$element(port) in [control_ports $array]} {
        set gain($element(port)$suffix) $element(gain)
    }
}

# The monitor gain's counterpart of the traces above; the monitor gain is
# neither remembered nor announced, so nothing attaches it.
proc monitor_gain_trace {name1 name2 op} {
    global monitor gain
    set gain(monitor) $monitor(gain)
    control_send "*/au_ctrl/* monitor(gain) $monitor(gain)"
}

# The daemon has made itself the one running copy (the pid file) and opened
# the mixer before the scripts run. Without a control channel no controller
# can reach it: say why and end, rather than run unreachable.
if {[catch {control_init "udp 225.2.0.1 5010"} err]} {
    puts stderr "nuv_audioctl: can't open the control channel on 225.2.0.1 port 5010: [regsub -all {\s+} $err " "]"
    catch remove_pid_file
    exit 1
}
nuv_audioctl
