// nuv_audioctl: the process entry point.
#include "daemon.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tcl.h>

#include "bindings.h"
#include "log.h"
#include "mixer.h"
#include "nuv_version.h"
#include "udp.h"

namespace {

constexpr const char *USAGE =
    "usage: nuv_audioctl [--pid-file PATH]\n"
    "       nuv_audioctl --help | --version\n"
    "Steers the sound card's mixer for a controller on this host, which sends\n"
    "commands to the UDP multicast group 225.2.0.1 port 5010 and hears every\n"
    "port and gain change announced there. Runs in the foreground as a single\n"
    "copy until the controller says \"exit\" or falls silent. See nuv_audioctl(8).\n"
    "  --pid-file PATH  the pid file (default /var/tmp/nuv_audioctl.pid)\n"
    "  -h, --help       print this text and exit\n"
    "  -V, --version    print the version and exit\n";

// What the command line asks for.
struct command_line {
    const char *pid_file = PID_FILE_PATH;
    std::string ignored;  // words that are no options, quoted, for one line
};

// A mistyped option must not start the daemon, which would reset the
// mixer: one line, status 2, nothing touched.
[[noreturn]] void exit_usage(const std::string &what)
{
    log_say("%s (see nuv_audioctl --help)", what.c_str());
    std::exit(2);
}

// Reads the arguments. --help and --version answer and end the process
// before anything is touched; an unknown option is a usage error; a word
// that is no option is ignored, as it always was, for callers that pass one.
command_line read_command_line(int argc, char *argv[])
{
    command_line line;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
            std::fputs("nuv_audioctl " NUV_VERSION "\n", stdout);
            std::exit(0);
        }
        if (std::strncmp(arg, "--pid-file=", 11) == 0) {
            line.pid_file = arg + 11;
        } else if (std::strcmp(arg, "--pid-file") == 0) {
            if (i + 1 == argc)
                exit_usage("--pid-file needs a path");
            line.pid_file = argv[++i];
        } else if (arg[0] == '-') {
            exit_usage(std::string("unknown option '") + arg + "'");
        } else {
            line.ignored += std::string(line.ignored.empty() ? "'" : " '") + arg + "'";
        }
    }
    if (line.pid_file[0] == '\0')
        exit_usage("--pid-file needs a path");
    return line;
}

// Without a mixer the daemon can do nothing: say why and how to mend it.
[[noreturn]] void exit_without_mixer()
{
    log_say("no usable mixer: %s", audio_open_failure());
    pid_file_remove();
    std::exit(1);
}

}  // namespace

int main(int argc, char *argv[])
{
    // A report to a standard error whose reader has gone is lost, and must
    // not end the daemon: ignored before the first line is written.
    signal(SIGPIPE, SIG_IGN);
    // Nor may a terminal with "tostop" stop a daemon started in the background.
    signal(SIGTTOU, SIG_IGN);
    // Lines still waiting for a slow reader get one last chance, never a wait.
    std::atexit(log_flush);
    const command_line line = read_command_line(argc, argv);
    if (!line.ignored.empty())
        log_say("ignoring %s: the daemon takes options only (see --help)", line.ignored.c_str());
    install_exit_handlers();
    // One copy: decided before the mixer of a running copy is touched.
    pid_file_claim(line.pid_file);
    if (audio_open() < 0)
        exit_without_mixer();
    notifier_install();
    watch_log_reader();
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_CreateCommand(interp, "remove_pid_file", pid_file_remove_cmd, nullptr, nullptr);
    if (Udp_Init(interp) == TCL_ERROR)
        return 1;
    if (audio_app_init(interp) == TCL_ERROR)
        return 1;
    run_event_loop();
}
