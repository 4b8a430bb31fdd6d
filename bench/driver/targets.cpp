// Starting the programs a run measures.
#include "targets.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child.h"
#include "sim_state.h"

// Starts the daemon, the bare echo and the Tcl timer process, and builds the environment that
// points the daemon at a simulated mixer or card. Paths are read from bench_paths at each call, so
// it must be filled in first: an empty work_dir would put the state files directly under the root.
// The two starts that wait for an answer end the whole run when none comes in time.
BenchPaths bench_paths;
std::vector<BenchMixer> bench_mixers = {BENCH_OSS, BENCH_ALSA};

namespace {

constexpr int ECHO_PROBE_MS = 50;

std::string target_file(const char *name)
{
    return bench_paths.work_dir + "/" + name;
}

// A start that did not come up ends the run: nothing after it would mean anything.
[[noreturn]] void target_failed(const char *what, pid_t pid)
{
    // std::exit does not end a child process, so the program is stopped first.
    bench_stop(pid);
    std::fprintf(stderr, "bench: %s did not come up\n", what);
    std::exit(3);
}

}  // namespace

const char *bench_mixer_name(BenchMixer mixer)
{
    return mixer == BENCH_ALSA ? "ALSA card" : "OSS mixer";
}

std::string bench_mixer_state(BenchMixer mixer)
{
    return target_file(mixer == BENCH_ALSA ? "card.state" : "mixer.state");
}

namespace {

// The simulated ALSA card as the default card of a private HOME, and an
// OSS mixer that does not open.
std::vector<std::string> alsa_card_env()
{
    const std::string home = target_file("home");
    std::filesystem::create_directories(home);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // daemon can read it. The "!" overrides an earlier default control.
    std::ofstream(home + "/.asoundrc") << "ctl_type.nuv_sim { lib \"" << bench_paths.alsa_plugin << "\" }\n"
                                       << "ctl.!default { type nuv_sim }\n";
    sim_state absent;
    sim_state_defaults(absent);
    absent.open_errno = ENOENT;
    if (sim_state_store(target_file("no-mixer.state").c_str(), absent) < 0)
        std::perror("bench: no-mixer.state");
    return {"LD_PRELOAD=" + bench_paths.sim_library, "NUV_MIXER_SIM=" + target_file("no-mixer.state"),
            "HOME=" + home, "NUV_ALSA_SIM=" + bench_mixer_state(BENCH_ALSA), "NUV_AUDIOCTL_ALSA=default"};
}

}  // namespace

std::vector<std::string> bench_sim_env(BenchMixer mixer)
{
    if (mixer == BENCH_ALSA)
        return alsa_card_env();
    return {"LD_PRELOAD=" + bench_paths.sim_library, "NUV_MIXER_SIM=" + bench_mixer_state(BENCH_OSS),
            "NUV_AUDIOCTL_ALSA=none"};
}

pid_t bench_spawn_daemon(BenchMixer mixer)
{
    // A copy, so that starts do not pile up daemon paths in the shared prefix.
    std::vector<std::string> argv = bench_paths.daemon_prefix;
    argv.push_back(bench_paths.daemon);
    return bench_spawn(argv, bench_sim_env(mixer), target_file("daemon.out"), target_file("daemon.err"));
}

pid_t bench_start_daemon(const BenchLink &link, BenchMixer mixer)
{
    // Announcements still queued from an earlier process would otherwise count towards the four.
    bench_drain(link, 1);
    const pid_t pid = bench_spawn_daemon(mixer);
    if (!bench_wait_for_announcements(link, 4, bench_paths.start_timeout_ms)) {
        std::fprintf(stderr, "bench: the daemon's standard error:\n%s\n", bench_daemon_stderr().c_str());
        target_failed("the daemon", pid);
    }
    bench_say_active(link);
    return pid;
}

// Asks until the echo answers: it has no start-up message of its own.
pid_t bench_start_echo(const BenchLink &link)
{
    const pid_t pid = bench_spawn({bench_paths.echo}, {}, "", "");
    // A probe sent before the echo has joined the group is lost, hence the repeats: a 1000 ms
    // timeout allows 20.
    for (int waited = 0; waited < bench_paths.start_timeout_ms; waited += ECHO_PROBE_MS) {
        bench_command(link, "set play(gain) 1");
        if (bench_wait_for(link, "*/au_ctrl/* play(gain) 1", ECHO_PROBE_MS)) {
            // Answers to earlier probes may still arrive, and would mix with what is measured
            // next.
            bench_drain(link, 20);
            return pid;
        }
    }
    target_failed("the bare echo", pid);
}

pid_t bench_start_tcl_timer()
{
    return bench_spawn({bench_paths.tcl_minimal, "timer"}, {}, "", "");
}

std::string bench_daemon_stderr()
{
    std::ifstream in(target_file("daemon.err"));
    std::stringstream text;
    // A missing or empty file gives an empty string.
    text << in.rdbuf();
    return text.str();
}
