# control_udp.tcl: filled in by the control protocol work.
