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
            set tag [lindex $text 1]
            set value [lindex $text 2]
            switch -exact -- $tag {
                record(port) {
                    if {$value eq "+"} {rec_port_handler} else {set record(port) $value}
                }
                play(port) {
                    if {$value eq "+"} {play_port_handler} else {set play(port) $value}
                }
                record(gain) - play(gain) - monitor(gain) {
                    set $tag $value
                }
            }
        }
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
