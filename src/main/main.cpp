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
#include "standard_fds.h"
#include "udp.h"

namespace {

constexpr const char *USAGE =
    "usage: nuv_audioctl [--pid-file PATH] [--mixer PATH] [--alsa-card NAME] [--no-watchdog]\n"
    "                    [--keep-levels] [--state-file PATH]\n"
    "       nuv_audioctl --help | --version\n"
    "Steers the sound card's mixer for a controller on this host, which sends\n"
    "commands to the UDP multicast group 225.2.0.1 port 5010 and hears every\n"
    "port and gain change announced there. Runs in the foreground as a single\n"
    "copy until the controller says \"exit\" or falls silent: a controller must\n"
    "send \"active\" within 20 s of the start, then at least every 30 s, or the\n"
    "watchdog ends the daemon (\"no connection to KEB. Aborting!\"). See\n"
    "nuv_audioctl(8).\n"
    "  --pid-file PATH   the pid file (default /var/tmp/nuv_audioctl.pid)\n"
    "  --mixer PATH      use this OSS mixer device (default /dev/mixer)\n"
    "  --alsa-card NAME  use this ALSA card (hw:1; default: the one NUV_AUDIOCTL_ALSA\n"
    "                    names, \"default\" when it is unset, tried after /dev/mixer)\n"
    "  --no-watchdog     no watchdog: run on without a controller saying \"active\"\n"
    "  --keep-levels     leave the mixer's source and levels as they are at start\n"
    "  --state-file PATH keep the levels in PATH across a restart, and start with them\n"
    "  -h, --help        print this text and exit\n"
    "  -V, --version     print the version and exit\n"
    "Environment: NUV_AUDIOCTL_ALSA=NAME names the ALSA card when no option names\n"
    "a mixer (\"none\": /dev/mixer alone).\n";

// What the command line asks for.
struct command_line {
    const char *pid_file = PID_FILE_PATH;
    MixerOptions mixer;    // --mixer, --alsa-card, --keep-levels
    bool watchdog = true;  // false with --no-watchdog
    std::string state_file;  // --state-file PATH; "" for none
    std::string ignored;   // words that are no options, quoted, for one line
};

// A mistyped option must not start the daemon, which would reset the
// mixer: one line, status 2, nothing touched.
[[noreturn]] void exit_usage(const std::string &what)
{
    log_say("%s (see nuv_audioctl --help)", what.c_str());
    std::exit(2);
}

// The value of an option that takes one ("--mixer PATH" or
// "--mixer=PATH"), moving past it; nullptr when ARG is not that option.
const char *option_value(const char *option, int argc, char *argv[], int &i)
{
    const size_t length = std::strlen(option);
    const char *arg = argv[i];
    if (std::strncmp(arg, option, length) != 0)
        return nullptr;
    if (arg[length] == '=')
        return arg[length + 1] != '\0' ? arg + length + 1 : "";
    if (arg[length] != '\0')
        return nullptr;
    return i + 1 < argc ? argv[++i] : "";
}

// Reads the options that choose the mixer and how the daemon runs; false
// for any other argument. An empty value is a usage error.
bool read_daemon_option(command_line &line, int argc, char *argv[], int &i)
{
    const char *arg = argv[i];
    if (std::strcmp(arg, "--no-watchdog") == 0) {
        line.watchdog = false;
    } else if (std::strcmp(arg, "--keep-levels") == 0) {
        line.mixer.keep_levels = true;
    } else if (const char *path = option_value("--mixer", argc, argv, i)) {
        if (*path == '\0')
            exit_usage("--mixer needs a path");
        line.mixer.oss_device = path;
    } else if (const char *card = option_value("--alsa-card", argc, argv, i)) {
        if (*card == '\0')
            exit_usage("--alsa-card needs a card name");
        line.mixer.alsa_card = card;
    } else if (const char *state = option_value("--state-file", argc, argv, i)) {
        if (*state == '\0')
            exit_usage("--state-file needs a path");
        line.state_file = state;
    } else {
        return false;
    }
    return true;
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
        } else if (read_daemon_option(line, argc, argv, i)) {
            continue;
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
    log_say("no usable mixer: %s", mixer_open_failure());
    pid_file_remove();
    std::exit(1);
}

// The service manager learns that the daemon ends, however it ends.
void notify_stopping()
{
    service_notify("STOPPING=1");
}

}  // namespace

int main(int argc, char *argv[])
{
    // Before anything is opened: a closed standard error would otherwise
    // become the pid file, and every report would be written into it.
    standard_fds_open();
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
    service_notify_prepare();
    std::atexit(notify_stopping);
    set_exit_farewell(bindings_signal_farewell);
    // One copy: decided before the mixer of a running copy is touched.
    pid_file_claim(line.pid_file);
    // One copy per mixer, whatever the pid file: decided on the opened
    // device before anything is written to it.
    if (mixer_open_device(line.mixer) < 0)
        exit_without_mixer();
    struct stat mixer_node;
    mixer_claim(mixer_identity(), mixer_file(&mixer_node) == 0 ? &mixer_node : nullptr);
    // Nothing is written to the mixer yet: the start-up script does that
    // once the control channel is open (audio_start).
    notifier_install();
    watch_log_reader();
    Tcl_Interp *interp = Tcl_CreateInterp();
    mixer_claim_serve();
    // The start-up script reads these (startup.tcl).
    Tcl_SetVar2(interp, "daemon_options", "watchdog", line.watchdog ? "1" : "0", TCL_GLOBAL_ONLY);
    Tcl_SetVar2(interp, "daemon_options", "keep_levels", line.mixer.keep_levels ? "1" : "0", TCL_GLOBAL_ONLY);
    if (!line.state_file.empty())
        Tcl_SetVar2(interp, "daemon_options", "state_file", line.state_file.c_str(), TCL_GLOBAL_ONLY);
    Tcl_CreateCommand(interp, "remove_pid_file", pid_file_remove_cmd, nullptr, nullptr);
    if (udp_init(interp) == TCL_ERROR)
        return 1;
    if (audio_app_init(interp) == TCL_ERROR)
        return 1;
    // The control channel is open and the start-up announcements are out.
    service_notify("READY=1");
    run_event_loop();
}
