# A controller written with Debian's tcl-udp extension, as a client that
# nobody here wrote, for the four elements alone: it binds the control port
# (with tcl-udp's own way of sharing it), sets the playback gain, and ends
# once it hears the daemon announce it. Each round it also names a port the
# mixer lacks, which the daemon refuses. Prints "ready" once bound, then
# "heard" or "nothing heard", then, for the test, the second words of the
# daemon's datagrams it passed by that are none of the four elements.
#   tclsh tcl_udp_controller.tcl GAIN
package require udp

set gain [lindex $argv 0]
set want "*/au_ctrl/* play(gain) $gain"
set s [udp_open 5010 reuse]
fconfigure $s -mcastadd 225.2.0.1 -remote {225.2.0.1 5010} -ttl 0 \
    -buffering none -translation binary
puts ready
flush stdout

set passed {}
proc heard {} {
    global s want done passed
    set message [read $s]
    if {$message eq $want} {set done 1}
    set word [lindex [split $message] 1]
    if {$word ni {set play(port) record(port) record(gain) play(gain)}} {lappend passed $word}
}

# Asks again until the daemon (which may not run yet) answers.
proc ask {} {
    global s gain
    fconfigure $s -remote {225.2.0.1 5010}
    puts -nonewline $s "*/au_ctrl/* set play(port) speaker"
    fconfigure $s -remote {225.2.0.1 5010}
    puts -nonewline $s "*/au_ctrl/* set play(gain) $gain"
    after 200 ask
}

fileevent $s readable heard
after 0 ask
after 10000 {set done 0}
vwait done
puts [expr {$done ? "heard" : "nothing heard"}]
puts "passed by: [lsort -unique $passed]"
exit [expr {!$done}]
