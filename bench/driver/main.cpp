// nuv_bench: measures the daemon side by side with its physical limits in
// one run and prints the table (Markdown). Runs inside tools/sandbox.
//
//   nuv_bench [--quick] [--verbose] [--only latency,rate,idle,startup,mixer,change]
//             [--daemon PATH] [--sim-library PATH] [--cpus DRIVER[,TARGET]] [--mixers oss,alsa]
//   nuv_bench --profile COUNT OUT    callgrind profile of COUNT commands
//
// Where an mpd binary is on PATH, the latency rounds measure MPD beside the
// daemon (mpd.cpp); otherwise the header says its baseline is skipped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "change.h"
#include "child.h"
#include "idle.h"
#include "latency.h"
#include "link.h"
#include "mixer.h"
#include "mpd.h"
#include "plan.h"
#include "profile.h"
#include "rate.h"
#include "startup.h"
#include "table.h"
#include "targets.h"

namespace {

constexpr int START_TIMEOUT_MS = 10000;
const char *const ALL_PHASES = "latency,rate,idle,startup,mixer,change";

// What the command line asked for.
struct BenchOptions {
    bool quick = false;
    std::set<std::string> phases;  // the measurements to make
    int profile_count = 0;         // > 0: profile instead of measuring
    std::string profile_out;
    std::string daemon;            // another daemon binary than the one built with the driver
    std::string sim_library;       // another simulated mixer than the one built with the driver
    std::string cpus;              // "0": everything on core 0; "0,1": the driver on 0, the rest on 1
    std::vector<BenchMixer> mixers = {BENCH_OSS, BENCH_ALSA};  // the daemon's mixers, one column each
};

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: nuv_bench [--quick] [--verbose] [--only %s]\n"
                         "                 [--daemon PATH] [--sim-library PATH] [--cpus DRIVER[,TARGET]] [--mixers oss,alsa]\n"
                         "       nuv_bench --profile COUNT OUT\n", ALL_PHASES);
    std::exit(2);
}

std::set<std::string> split_phases(const std::string &list)
{
    std::set<std::string> phases;
    std::stringstream in(list);
    for (std::string phase; std::getline(in, phase, ',');) {
        if (std::strstr(ALL_PHASES, phase.c_str()) == nullptr || phase.empty())
            usage();
        phases.insert(phase);
    }
    return phases;
}

// "oss", "alsa" or both, comma-separated, in the order of the columns.
std::vector<BenchMixer> split_mixers(const std::string &list)
{
    std::vector<BenchMixer> mixers;
    std::stringstream in(list);
    for (std::string name; std::getline(in, name, ',');) {
        if (name != "oss" && name != "alsa")
            usage();
        const BenchMixer mixer = name == "oss" ? BENCH_OSS : BENCH_ALSA;
        if (std::find(mixers.begin(), mixers.end(), mixer) == mixers.end())
            mixers.push_back(mixer);
    }
    if (mixers.empty())
        usage();
    return mixers;
}

BenchOptions parse_options(int argc, char **argv)
{
    BenchOptions options;
    options.phases = split_phases(ALL_PHASES);
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            options.quick = true;
        else if (arg == "--verbose")
            bench_verbose = true;
        else if (arg == "--only" && i + 1 < argc)
            options.phases = split_phases(argv[++i]);
        else if (arg == "--daemon" && i + 1 < argc)
            options.daemon = argv[++i];
        else if (arg == "--sim-library" && i + 1 < argc)
            options.sim_library = argv[++i];
        else if (arg == "--cpus" && i + 1 < argc)
            options.cpus = argv[++i];
        else if (arg == "--mixers" && i + 1 < argc)
            options.mixers = split_mixers(argv[++i]);
        else if (arg == "--profile" && i + 2 < argc) {
            options.profile_count = std::atoi(argv[++i]);
            options.profile_out = argv[++i];
        } else
            usage();
    }
    return options;
}

// The first line of a file, or "".
std::string first_line(const char *path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string cpu_model()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 10, "model name") == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

// Takes "A" or "A,B" apart into the driver's core and the measured programs' core.
BenchCpus parse_cpus(const std::string &text)
{
    BenchCpus cpus;
    if (text.empty())
        return cpus;
    char *end;
    cpus.driver = static_cast<int>(std::strtol(text.c_str(), &end, 10));
    cpus.target = *end == ',' ? static_cast<int>(std::strtol(end + 1, &end, 10)) : cpus.driver;
    if (*end != '\0' || cpus.driver < 0 || cpus.target < 0)
        usage();
    return cpus;
}

// What the pinning is, in words.
std::string cpus_text(const BenchCpus &cpus)
{
    if (cpus.driver < 0)
        return "not pinned";
    if (cpus.driver == cpus.target)
        return "every process on core " + std::to_string(cpus.driver);
    return "the driver on core " + std::to_string(cpus.driver) + ", the daemon and the baselines on core " +
           std::to_string(cpus.target);
}

void print_machine(const BenchOptions &options)
{
    utsname names;
    uname(&names);
    std::printf("machine: %s, %ld cores, Linux %s\n", cpu_model().c_str(), sysconf(_SC_NPROCESSORS_ONLN),
                names.release);
    std::printf("load at start: %s\n", first_line("/proc/loadavg").c_str());
    std::printf("daemon: %s\n", bench_paths.daemon.c_str());
    std::printf("cores: %s\n", cpus_text(bench_cpus).c_str());
    for (BenchMixer mixer : bench_mixers)
        std::printf("mixer: the simulated %s\n", bench_mixer_name(mixer));
    if (bench_paths.mpd.empty())
        std::printf("mpd: not installed, the MPD baseline is skipped\n");
    else
        std::printf("mpd: %s, %s, %s\n", bench_paths.mpd.c_str(), bench_mpd_version(bench_paths.mpd).c_str(),
                    options.phases.count("latency") ? "a baseline of the back-to-back run"
                                                    : "not measured without the latency phase");
    std::printf("run: %s\n\n", options.quick ? "quick (smoke run, figures not meaningful)" : "full");
}

void paths_from_build(const BenchOptions &options, const std::string &work_dir)
{
    bench_paths.daemon = options.daemon.empty() ? BENCH_DAEMON : options.daemon;
    bench_paths.echo = BENCH_ECHO;
    bench_paths.tcl_minimal = BENCH_TCL_MINIMAL;
    bench_paths.mixer_probe = BENCH_MIXER_PROBE;
    bench_paths.sim_library = options.sim_library.empty() ? BENCH_SIM_LIBRARY : options.sim_library;
    bench_paths.alsa_plugin = BENCH_ALSA_PLUGIN;
    bench_paths.mpd = bench_mpd_find();
    bench_paths.work_dir = work_dir;
    bench_paths.start_timeout_ms = START_TIMEOUT_MS;
}

void run_phases(const BenchOptions &options, const BenchLink &link)
{
    const BenchPlan &plan = options.quick ? BENCH_QUICK_PLAN : BENCH_FULL_PLAN;
    double command_ns = 0;
    if (options.phases.count("latency"))
        command_ns = bench_measure_latency(link, plan);
    if (options.phases.count("rate"))
        bench_measure_rate(link, plan);
    if (options.phases.count("idle"))
        bench_measure_idle(link, plan);
    if (options.phases.count("startup"))
        bench_measure_startup(link, plan);
    // The mixer probe issues OSS requests; the card has no counterpart.
    const bool oss = std::find(bench_mixers.begin(), bench_mixers.end(), BENCH_OSS) != bench_mixers.end();
    if (options.phases.count("mixer") && oss)
        bench_measure_mixer(plan, command_ns);
    if (options.phases.count("change"))
        bench_measure_change(link, plan);
}

}  // namespace

int main(int argc, char **argv)
{
    const BenchOptions options = parse_options(argc, argv);
    bench_cpus = parse_cpus(options.cpus);
    bench_mixers = options.mixers;
    bench_pin(bench_cpus.driver);
    prctl(PR_SET_TIMERSLACK, 1UL);  // sleeps of the pacer and the gaps end when asked
    // The sandbox's private tmpfs: the simulated mixer's state file and the
    // programs' output live and die with the run.
    char work_dir[] = "/var/tmp/nuv_bench.XXXXXX";
    if (mkdtemp(work_dir) == nullptr) {
        std::perror("bench: mkdtemp");
        return 2;
    }
    paths_from_build(options, work_dir);
    const BenchLink link = bench_link_open();
    int status = 0;
    if (options.profile_count > 0) {
        status = bench_profile(link, options.profile_count, options.profile_out) ? 0 : 1;
    } else {
        print_machine(options);
        run_phases(options, link);
        bench_table_print(stdout);
        std::printf("\nload at end: %s\n", first_line("/proc/loadavg").c_str());
    }
    std::filesystem::remove_all(work_dir);
    return status;
}
