# Control by the controller (KEB): opening the control channel, executing
# control commands, and the watchdog that ends the daemon when the
# controller falls silent.

# Opens the control channel for a controller given as {transport host port}.
# UDP is the only transport, so the transport name is not looked at.
proc control_init {controller} {
    control_init_udp $controller
}

# Executes one command text: "exit", "active", "state" or "set TAG VALUE".
# Unknown command words and unknown tags are ignored, so a controller may
# use a word that an older daemon does not know.
proc control_eval {text} {
    global record play monitor keb_active_flag
    switch -exact -- [lindex $text 0] {
        exit {
            # The controller's "exit" always ends the daemon; a pid file
            # that cannot be removed is reported, not a reason to stay.
            if {[catch remove_pid_file err]} {
                puts stderr "nuv_audioctl: exit: $err"
            }
            exit 0
        }
        active {
            set keb_active_flag 1
        }
        state {
            control_announce_state
        }
        set {
            control_set [lindex $text 1] [lindex $text 2]
        }
    }
}

# Executes "set TAG VALUE" for the five tags; other tags are ignored. A
# value is refused, with nothing changed, when it holds a control
# character (announced, a line end would make a datagram of two messages,
# the second one a command that the daemon hears itself send) or names no
# port of the mixer (remembered, every name would cost memory for ever).
proc control_set {tag value} {
    global record play monitor
    if {$tag ni {record(port) play(port) record(gain) play(gain) monitor(gain)}} {
        return
    }
    if {[regexp {[[:cntrl:]]} $value]} {
        error "$tag value refused: it holds a control character"
    }
    switch -exact -- $tag {
        record(port) {
            if {$value eq "+"} {rec_port_handler} else {control_select_port record $value}
        }
        play(port) {
            if {$value eq "+"} {play_port_handler} else {control_select_port play $value}
        }
        default {
            set $tag $value
        }
    }
}

# Writes a port name into record(port) or play(port), once it is known to
# be a port of the mixer; the element's traces select it.
proc control_select_port {array name} {
    global $array
    control_check_port $array $name
    set ${array}(port) $name
}

# The ports a side of the mixer offers, in the daemon's order: the inputs
# that ports lists, and for playback the headphone besides the listed line.
proc control_ports {array} {
    global in_list out_list
    if {$array eq "record"} {
        set offered $in_list
        set order {microphone line}
    } else {
        set offered [concat headphone $out_list]
        set order {headphone line}
    }
    set ports {}
    foreach name $order {
        if {$name in $offered} {
            lappend ports $name
        }
    }
    return $ports
}

# Refuses a name that is no port of the side, naming the ports it has; a
# long name is shortened in the report.
proc control_check_port {array name} {
    set ports [control_ports $array]
    if {$name ni $ports} {
        if {[string length $name] > 40} {
            set name "[string range $name 0 39]..."
        }
        error "unknown $array port '$name' ([join $ports {, }])"
    }
}

# Announces where things stand, as at start-up: a controller that starts
# after the daemon asks for this with "state".
proc control_announce_state {} {
    global record play
    control_send "*/au_ctrl/* play(port) $play(port)"
    control_send "*/au_ctrl/* record(port) $record(port)"
    control_send "*/au_ctrl/* record(gain) $record(gain)"
    control_send "*/au_ctrl/* play(gain) $play(gain)"
}

# The watchdog: the controller must have said "active" since the last check.
# First run 20 s after start-up, then every 30 s.
proc check_keb_activity {} {
    global keb_active_flag
    if {$keb_active_flag == 1} {
        set keb_active_flag 0
        after 30000 check_keb_activity
        return
    }
    puts stderr "nuv_audioctl: no connection to KEB. Aborting!"
    catch remove_pid_file
    exit 0
}
