# control.tcl: filled in by the control protocol work.
