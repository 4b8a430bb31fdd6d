# Start-up: the daemon's service procedures, then the control channel and
# the first announcements.

# Starts the service once the control channel is open: arms the watchdog
# (unless --no-watchdog), loads the port lists, sets the remembered gains
# and announces the current state.
proc nuv_audioctl {} {
    global keb_active_flag keb_first_check in_list out_list record play
    set keb_active_flag 0
    if {[set watchdog [daemon_option watchdog 1]]} {
        after $keb_first_check check_keb_activity
    }
    control_say_listening $watchdog

    # The mixer's port lists, for scripts that look at them.
    set port_lists [ports]
    set in_list [lindex $port_lists 0]
    set out_list [lindex $port_lists 1]

    # A remembered gain per port, starting from the current levels. With
    # --keep-levels the mixer holds what a person set on each input: the
    # start-up announcements remember the current ports' gains as read, and
    # another port's is remembered when it is first announced, never copied
    # from the current one.
    # A port a state file remembered a gain for (or forgot it) keeps it.
    if {![daemon_option keep_levels 0]} {
        foreach {key side} [audio_gain] {
            if {[audio_gain $key] eq ""} {
                audio_gain $key [set ::${side}(gain)]
            }
        }
    }

    # The start is said before the four, so that no controller takes them
    # for the answer to its own "state".
    audio_notice started
    control_announce_state
}

# An option of the command line as main sets it in daemon_options, or the
# default when it is not set (the scripts run without main in the tests).
proc daemon_option {name default} {
    global daemon_options
    if {[info exists daemon_options($name)]} {
        return $daemon_options($name)
    }
    return $default
}

# The daemon has made itself the one running copy (the pid file, the mixer's
# claim) and opened the mixer, unchanged, before the scripts run. Without a control channel no controller
# can reach it: say why and end, rather than run unreachable.
if {[catch {control_init "udp 225.2.0.1 5010"} err]} {
    control_say "nuv_audioctl: can't open the control channel on 225.2.0.1 port 5010: [regsub -all {\s+} $err " "]"
    catch remove_pid_file
    exit 1
}
# Only now, with everything the daemon needs in place, is the mixer written:
# the start-up settings, or the levels the state file kept. A start that
# failed before this left the mixer as it found it.
audio_start [daemon_option keep_levels 0] [daemon_option state_file {}]
nuv_audioctl
