# Control by the controller (KEB): opening the control channel, and the
# watchdog that ends the daemon when the controller falls silent.

# Opens the control channel for a controller given as {transport host port}.
# UDP is the only transport, so the transport name is not looked at.
proc control_init {controller} {
    control_init_udp $controller
}

# The commands a controller sends ("exit", "active", "state", "set", "add")
# are carried out by the compiled control_eval, which the control channel's
# reader calls for each message without a script in between; it also ends
# the daemon (control_end) and reports what it refuses or ignores.

# Announces where things stand, read from the mixer, as at start-up: a
# controller that starts after the daemon asks for this with "state".
proc control_announce_state {} {
    audio_state play(port) record(port) record(gain) play(gain)
}

# Writes one line on standard error, through the daemon's funnel: it never
# waits for the reader, shows control characters as \xNN, and drops a line
# that cannot be written (a full disk, a logger that has gone), so no report
# keeps the daemon from what it does next, ending included.
proc control_say {line} {
    log_line $line
}

# An error in a timer's or an event's script that nothing caught: said in
# one line like every other report, never written to standard error by a
# write that could wait.
proc bgerror {message} {
    control_say "nuv_audioctl: background error: $message"
}

# Says where the daemon listens and whether the watchdog will end it, once,
# at start: a person who started it by hand learns both before anything
# goes wrong.
proc control_say_listening {watchdog} {
    global control_address
    if {$watchdog} {
        set how "watchdog on: a controller must say \"active\" [control_watchdog_schedule] (--no-watchdog: none needed)"
    } else {
        set how "watchdog off (--no-watchdog)"
    }
    control_say "nuv_audioctl: listening on $control_address; $how"
}

# The watchdog's schedule, in milliseconds: its first check comes
# KEB_FIRST_CHECK after the start, the next ones every KEB_CHECK_PERIOD.
set keb_first_check 20000
set keb_check_period 30000
set keb_checks 0

# The schedule as the daemon's lines say it.
proc control_watchdog_schedule {} {
    global keb_first_check keb_check_period
    return "within [expr {$keb_first_check / 1000}] s of the start, then every [expr {$keb_check_period / 1000}] s"
}

# The watchdog: the controller must have said "active" since the last check.
# Its end says what happened and the way out after the line operators know.
proc check_keb_activity {} {
    global keb_active_flag keb_checks keb_first_check keb_check_period
    if {$keb_active_flag == 1} {
        set keb_active_flag 0
        incr keb_checks
        after $keb_check_period check_keb_activity
        return
    }
    control_say "nuv_audioctl: no connection to KEB. Aborting!"
    set since [expr {$keb_checks == 0 ? "in the [expr {$keb_first_check / 1000}] s since the start"
                                      : "in the last [expr {$keb_check_period / 1000}] s"}]
    control_say "nuv_audioctl: no controller said \"active\" $since (the watchdog wants it [control_watchdog_schedule]); --no-watchdog runs the daemon without a controller"
    catch remove_pid_file
    control_end watchdog
}
