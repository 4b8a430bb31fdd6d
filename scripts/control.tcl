# Control by the controller (KEB): opening the control channel, executing
# control commands, and the watchdog that ends the daemon when the
# controller falls silent.

# Opens the control channel for a controller given as {transport host port}.
# UDP is the only transport, so the transport name is not looked at.
proc control_init {controller} {
    control_init_udp $controller
}

# Executes one command text: "exit", "active", "state", "set TAG VALUE" or
# "add TAG STEP".
# Unknown command words and unknown tags are ignored, so a controller may
# use a word that an older daemon does not know; they are reported on
# standard error only, where the next engineer finds a controller's typo.
proc control_eval {text} {
    # Only "active" links a global: a link costs a name lookup per message.
    switch -exact -- [set word [lindex $text 0]] {
        exit {
            # The controller's "exit" always ends the daemon; a pid file
            # that cannot be removed is reported, not a reason to stay.
            if {[catch remove_pid_file err]} {
                control_say "nuv_audioctl: exit: $err"
            }
            control_end exit
        }
        active {
            global keb_active_flag
            set keb_active_flag 1
        }
        state {
            control_request_state
        }
        set {
            control_check_words $text
            control_set [lindex $text 1] [lindex $text 2]
        }
        add {
            control_check_words $text
            control_add [lindex $text 1] [lindex $text 2]
        }
        "" {
            control_report_ignored "no command after the address word"
        }
        default {
            control_report_ignored "unknown command \"[control_shortened $word]\""
        }
    }
}

# Ends the daemon in order, its pid file already removed: the end is said on
# the control group ("ended PID REASON"), whatever becomes of that, then the
# process exits with status 0.
proc control_end {reason} {
    catch {audio_notice ended $reason}
    exit 0
}

# Refuses a "set" or "add" with words past its tag and value: "set
# play(gain) 50 junk" is not understood whole, so nothing of it is done. A
# word missing is left to the command (an empty value is refused there);
# "exit", "active" and "state" take the first word alone, as they always did.
proc control_check_words {text} {
    if {[llength $text] > 3} {
        error "[lindex $text 0] takes a tag and a value, nothing more: \"[control_shortened $text]\""
    }
}

# Executes "add TAG STEP" for the two gains; other tags are ignored (and
# reported as such). audio_step moves each channel of the level the mixer
# holds now (not the last announcement, so that steps sent at once by many
# controllers all count) by the signed number STEP (its fraction dropped, as
# in a "set"), each kept within 0..100, so that a balance stays; it is
# announced as "set" would be. A step that is no number is refused with
# nothing changed.
proc control_add {tag step} {
    if {$tag ni {record(gain) play(gain)}} {
        control_report_ignored "add takes record(gain) or play(gain), not \"[control_shortened $tag]\""
        return
    }
    audio_step $tag $step
}

# A text as a report quotes it: a long one shortened.
proc control_shortened {text} {
    if {[string length $text] > 40} {
        return "[string range $text 0 39]..."
    }
    return $text
}

# Executes "set TAG VALUE" for the five tags; other tags are ignored. A
# value is refused, with nothing changed, when it holds a control
# character (announced, a line end would make a datagram of two messages,
# the second one a command that the daemon hears itself send) or names no
# port of the mixer (remembered, every name would cost memory for ever).
# audio_set applies the value and announces what the mixer then holds.
proc control_set {tag value} {
    if {$tag ni {record(port) play(port) record(gain) play(gain) monitor(gain)}} {
        control_report_ignored "unknown tag \"[control_shortened $tag]\""
        return
    }
    # A word of letters and digits, the usual value, holds none: only other
    # values are searched.
    if {![string is alnum $value] && [regexp {[[:cntrl:]]} $value]} {
        error "$tag value refused: it holds a control character"
    }
    switch -exact -- $tag {
        record(port) {
            if {$value eq "+"} {rec_port_handler} else {control_select_port record $value}
        }
        play(port) {
            if {$value eq "+"} {play_port_handler} else {control_select_port play $value}
        }
        record(gain) - play(gain) {
            if {$value eq "*"} {control_forget_gain $tag} else {audio_set $tag $value}
        }
        default {
            audio_set $tag $value
        }
    }
}

# Selects a port of the mixer (and announces it), then gives it the gain
# remembered for it ("*" remembers nothing). So a port's announcement is
# always followed by the gain of the new port: the one given, or the one it
# has.
proc control_select_port {array name} {
    global gain
    control_check_port $array $name
    audio_set ${array}(port) $name
    set key $name[control_suffix $array]
    if {[info exists gain($key)] && $gain($key) ne "*"} {
        audio_set ${array}(gain) $gain($key)
    } else {
        audio_state ${array}(gain)
    }
}

# "set TAG *": nothing is remembered for the current port any more, so a
# later change to it leaves its level alone. The mixer is not touched; what
# it holds is announced as the answer, before the memory is cleared (an
# announcement remembers its gain).
proc control_forget_gain {tag} {
    global gain
    audio_state $tag
    set array [lindex [split $tag (] 0]
    upvar #0 $array side
    if {$side(port) in [control_ports $array]} {
        set gain($side(port)[control_suffix $array]) *
    }
}

# The suffix of a side's keys in the array of remembered gains.
proc control_suffix {array} {
    expr {$array eq "record" ? "_in" : "_out"}
}

# The ports a side of the mixer offers, in the daemon's order.
proc control_ports {array} {
    global control_side_ports
    return $control_side_ports($array)
}

# Works the sides' ports out again from the port lists: the inputs that
# ports lists, and for playback the headphone besides the listed line. The
# lists are set when the mixer has been opened, so this runs then, not at
# every announcement.
proc control_update_ports {args} {
    global in_list out_list control_side_ports
    set offered(record) [expr {[info exists in_list] ? $in_list : {}}]
    set offered(play) [concat headphone [expr {[info exists out_list] ? $out_list : {}}]]
    foreach {array order} {record {microphone line} play {headphone line}} {
        set control_side_ports($array) {}
        foreach name $order {
            if {$name in $offered($array)} {
                lappend control_side_ports($array) $name
            }
        }
    }
}
control_update_ports
trace add variable ::in_list write control_update_ports
trace add variable ::out_list write control_update_ports

# Refuses a name that is no port of the side, naming the ports it has; a
# long name is shortened in the report.
proc control_check_port {array name} {
    set ports [control_ports $array]
    if {$name ni $ports} {
        error "unknown $array port '[control_shortened $name]' ([join $ports {, }])"
    }
}

# Announces where things stand, read from the mixer, as at start-up: a
# controller that starts after the daemon asks for this with "state".
proc control_announce_state {} {
    audio_state play(port) record(port) record(gain) play(gain)
}

# Answers "state" soon, at most once per STATE_INTERVAL: requests that come
# meanwhile share the one answer, so no flood of "state" (each answer is
# four announcements, which the daemon also hears) can crowd the
# controller's own messages out of the daemon's receive buffer.
set state_interval 250
set state_answered 0
proc control_request_state {} {
    global state_queued state_answered state_interval
    if {[info exists state_queued]} {
        return
    }
    # max() and min() come from Tcl's library, which the daemon does not load.
    set wait [expr {$state_answered + $state_interval - [clock milliseconds]}]
    set state_queued [after [expr {$wait > 0 ? $wait : 0}] control_answer_state]
}

# The queued answer to "state".
proc control_answer_state {} {
    global state_queued state_answered
    unset state_queued
    set state_answered [clock milliseconds]
    control_announce_state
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

# Reports a failed control message in one line (the funnel shows every
# control character of it as \xNN, no byte a terminal would obey).
proc control_report_failure {err} {
    control_report failed "control message failed: $err"
}

# Reports a control message that was meant for the daemon but ignored (an
# unknown command word or tag, an address word in the wrong case, a line of
# a batch without the address word), in one line like a failure.
proc control_report_ignored {why} {
    control_report ignored "control message ignored: $why"
}

# Says one report line of a kind ("failed", "ignored"). Reports of both kinds
# share one bounded rate: a burst of REPORT_BURST lines, then one a second;
# the ones held back are counted per kind and the counts said once a second.
set report_burst 20
set report_tokens $report_burst
set report_refilled [clock milliseconds]
array set report_held {failed 0 ignored 0}
proc control_report {kind line} {
    global report_burst report_tokens report_refilled report_held
    set now [clock milliseconds]
    set earned [expr {($now - $report_refilled) / 1000}]
    if {$earned > 0} {
        set report_tokens [expr {$report_tokens + $earned}]
        if {$report_tokens > $report_burst} {
            set report_tokens $report_burst
        }
        set report_refilled [expr {$report_refilled + $earned * 1000}]
    }
    if {$report_tokens < 1} {
        if {[incr report_held($kind)] == 1 && $report_held(failed) + $report_held(ignored) == 1} {
            after 1000 control_report_held
        }
        return
    }
    incr report_tokens -1
    control_say "nuv_audioctl: $line"
}

# Says how many reports of each kind were held back in the last second.
proc control_report_held {} {
    global report_held
    foreach kind {failed ignored} {
        if {$report_held($kind) > 0} {
            control_say "nuv_audioctl: $report_held($kind) more control messages $kind (not shown)"
            set report_held($kind) 0
        }
    }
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
