# A controller written with Debian's tcl-udp extension, as a client that
# nobody here wrote: it binds the control port (with tcl-udp's own way of
# sharing it), sets the playback gain, and ends once it hears the daemon
# announce it. Prints "ready" once bound, then "heard" or "nothing heard".
#   tclsh tcl_udp_controller.tcl GAIN
package require udp

set gain [lindex $argv 0]
set want "*/au_ctrl/* play(gain) $gain"
set s [udp_open 5010 reuse]
fconfigure $s -mcastadd 225.2.0.1 -remote {225.2.0.1 5010} -ttl 0 \
    -buffering none -translation binary
puts ready
flush stdout

proc heard {} {
    global s want done
    if {[read $s] eq $want} {set done 1}
}

# Asks again until the daemon (which may not run yet) answers.
proc ask {} {
    global s gain
    fconfigure $s -remote {225.2.0.1 5010}
    puts -nonewline $s "*/au_ctrl/* set play(gain) $gain"
    after 200 ask
}

fileevent $s readable heard
after 0 ask
after 10000 {set done 0}
vwait done
puts [expr {$done ? "heard" : "nothing heard"}]
exit [expr {!$done}]
