// nuv_audioctl: the process entry point.
#include "daemon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tcl.h>

#include "bindings.h"
#include "mixer.h"
#include "nuv_version.h"
#include "udp.h"

namespace {

constexpr const char *USAGE =
    "usage: nuv_audioctl [--help | --version]\n"
    "Steers the sound card's mixer for a controller on this host, which sends\n"
    "commands to the UDP multicast group 225.2.0.1 port 5010 and hears every\n"
    "port and gain change announced there. Runs in the foreground as a single\n"
    "copy (pid file /var/tmp/nuv_audioctl.pid) until the controller says \"exit\"\n"
    "or falls silent. See nuv_audioctl(8).\n";

// --help and --version answer and end the process before anything is
// touched; every other argument is ignored, as the daemon has no options.
bool answer_information_request(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(USAGE, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("nuv_audioctl " NUV_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}

// Without a mixer the daemon can do nothing: say why and how to mend it.
[[noreturn]] void exit_without_mixer()
{
    std::fprintf(stderr, "nuv_audioctl: no usable mixer: %s\n", audio_open_failure());
    pid_file_remove();
    std::exit(1);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (answer_information_request(argc, argv))
        return 0;
    install_exit_handlers();
    // One copy: decided before the mixer of a running copy is touched.
    pid_file_claim();
    if (audio_open() < 0)
        exit_without_mixer();
    notifier_install();
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_CreateCommand(interp, "remove_pid_file", pid_file_remove_cmd, nullptr, nullptr);
    if (Udp_Init(interp) == TCL_ERROR)
        return 1;
    if (audio_app_init(interp) == TCL_ERROR)
        return 1;
    run_event_loop();
}
