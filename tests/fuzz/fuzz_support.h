// What the fuzz targets share: a sandbox and a simulated mixer of their
// own, the daemon's interpreter, and a way to report a broken promise so
// that libFuzzer keeps the input that broke it.
#pragma once

#include <cstddef>
#include <string>
#include <tcl.h>

#include "sim_state.h"

// Re-executes the process inside tools/sandbox with the simulated mixer
// preloaded and a state file of its own, unless that is done already. Call
// first, from LLVMFuzzerInitialize: the daemon's group and port, the pid
// file and the mixer are then private to this run.
void fuzz_enter_sandbox(char **argv);

// Reads the simulated mixer's state as another program would.
sim_state fuzz_mixer_state();

// An interpreter set up the way the daemon's main sets it up: udp_init,
// then audio_app_init with the embedded scripts on the simulated mixer.
// Two things differ, so that the process outlives what the daemon would
// not: the command exit does nothing, and the watchdog is cancelled (no
// controller keeps it fed during a run).
Tcl_Interp *fuzz_daemon_interp();

// The input's bytes as text that a C string can hold: cut at the first NUL.
std::string fuzz_text(const unsigned char *data, size_t size);

// Reports a broken promise and aborts, so that libFuzzer records the input.
[[noreturn]] void fuzz_fail(const std::string &what);
