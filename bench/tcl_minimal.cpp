// bench_tcl_minimal: the least a process with an embedded Tcl interpreter
// does, the baseline of the daemon's idle cost and start-up time.
//
//   bench_tcl_minimal timer   creates an interpreter and runs a 1 s timer
//                             that sets 13 array elements, for ever
//   bench_tcl_minimal send    creates an interpreter, sends one datagram to
//                             the control group and exits
#include "group.h"

#include <cstdio>
#include <cstring>
#include <tcl.h>

namespace {

constexpr int TIMER_PERIOD_MS = 1000;

// As many elements as the daemon's publisher writes on a quiet tick.
constexpr const char *timer_elements[] = {"e0", "e1", "e2", "e3", "e4", "e5", "e6",
                                          "e7", "e8", "e9", "e10", "e11", "e12"};

Tcl_Interp *minimal_interp = nullptr;

// Sets the 13 elements, as often as the daemon's publisher writes its own.
void minimal_tick(ClientData)
{
    for (const char *element : timer_elements)
        Tcl_SetVar2(minimal_interp, "state", element, "invalid", TCL_GLOBAL_ONLY);
    Tcl_CreateTimerHandler(TIMER_PERIOD_MS, minimal_tick, nullptr);
}

[[noreturn]] void minimal_run_timer()
{
    minimal_tick(nullptr);
    for (;;)
        Tcl_DoOneEvent(0);
}

int minimal_send()
{
    const int fd = bench_open_sender();
    return bench_send(fd, "*/au_ctrl/* play(port) headphone") ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "timer") != 0 && std::strcmp(argv[1], "send") != 0)) {
        fputs("usage: bench_tcl_minimal timer|send\n", stderr);
        return 2;
    }
    minimal_interp = Tcl_CreateInterp();
    if (std::strcmp(argv[1], "send") == 0)
        return minimal_send();
    minimal_run_timer();
}
