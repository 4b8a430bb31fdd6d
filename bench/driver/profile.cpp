// Profiling the per-command path under callgrind.
#include "profile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child.h"
#include "latency.h"
#include "targets.h"

namespace {

constexpr int VALGRIND_START_MS = 60000;
constexpr int CONTROL_TIMEOUT_MS = 30000;

// Functions whose inclusive cost marks a part of the path, and how the
// annotated profile names them.
const std::map<std::string, std::string> profile_marks = {
    {"total", "PROGRAM TOTALS"},
    {"handler", ":udp_notify_channel("},              // the readable event, all of it
    {"stage", ":udp_fill("},                         // receiving a batch off the socket, screened
    {"take", ":udp_read_datagram("},                 // the reader taking it from the channel
    {"send", ":Tcl_WriteRaw "},                     // the announcement: Tcl and UdpOutputProc
    {"apply", ":apply_element("},                   // audio_set's work: request, read-back, announce
    {"announce", ":announce("},                     // remembering the gain and sending
    {"set_volume", ":mixer_set_volume("},
    {"get_volume", ":mixer_get_volume("},
    {"simulator", "mixer_sim.cpp:ioctl "},
};

// The inclusive cost of each mark, from callgrind_annotate's listing.
std::map<std::string, double> profile_read_marks(const std::string &listing)
{
    std::map<std::string, double> costs;
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::string digits;
        size_t i = line.find_first_not_of(' ');
        for (; i < line.size() && (std::isdigit(static_cast<unsigned char>(line[i])) || line[i] == ','); i++)
            if (line[i] != ',')
                digits += line[i];
        if (digits.empty())
            continue;
        for (const auto &[name, pattern] : profile_marks)
            if (line.find(pattern) != std::string::npos && std::atof(digits.c_str()) > costs[name])
                costs[name] = std::atof(digits.c_str());
    }
    return costs;
}

// Prints instructions per command, split along the command's path.
void profile_print_split(const std::string &out_path, int count)
{
    const std::string listing = bench_paths.work_dir + "/callgrind_annotate.out";
    if (!bench_run({"/usr/bin/callgrind_annotate", "--inclusive=yes", "--threshold=100", out_path}, {}, listing,
                   CONTROL_TIMEOUT_MS)) {
        std::fprintf(stderr, "bench: callgrind_annotate failed\n");
        return;
    }
    std::map<std::string, double> c = profile_read_marks(listing);
    const double mixer = c["set_volume"] + c["get_volume"];
    const double receive = c["stage"] + c["take"];
    const double parts[] = {
        receive,
        c["handler"] - receive - c["apply"],
        c["apply"] - c["announce"] - mixer,
        c["announce"] - c["send"],
        c["send"],
        mixer - c["simulator"],
        c["simulator"],
        c["total"] - c["handler"],
    };
    const char *names[] = {"receive (the channel: batch, take)", "reader (address word, lines, dispatch)",
                           "apply (audio_set: request, read-back)", "announce (remember, format)",
                           "send (channel write)", "mixer layer", "simulated mixer",
                           "event loop, notifier, publisher ticks"};
    std::printf("\n| part of the path | instructions per command | share |\n|---|---|---|\n");
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++)
        std::printf("| %s | %.0f | %.0f %% |\n", names[i], parts[i] / count, 100 * parts[i] / c["total"]);
    std::printf("| all | %.0f | 100 %% |\n", c["total"] / count);
}

}  // namespace

// Instrumentation starts only once the daemon has come up, so the profile
// holds the commands (and the publisher ticks that fall among them) and no
// start-up; every thread is counted, the interpreter's notifier included.
bool bench_profile(const BenchLink &link, int count, const std::string &out_path)
{
    bench_paths.daemon_prefix = {"/usr/bin/valgrind", "--tool=callgrind", "--instr-atstart=no",
                                 "--callgrind-out-file=" + out_path};
    bench_paths.start_timeout_ms = VALGRIND_START_MS;
    const pid_t pid = bench_start_daemon(link, bench_mixers.front());
    const std::string control_out = bench_paths.work_dir + "/callgrind_control.out";
    if (!bench_run({"/usr/bin/callgrind_control", "-i", "on", std::to_string(pid)}, {}, control_out,
                   CONTROL_TIMEOUT_MS)) {
        bench_stop(pid);
        std::fprintf(stderr, "bench: callgrind_control could not switch instrumentation on\n");
        return false;
    }
    std::vector<double> samples;
    const int lost = bench_time_commands(link, count, 0, samples);
    bench_stop(pid);
    std::printf("callgrind profile of %d commands (%d never announced): %s\n", count, lost, out_path.c_str());
    profile_print_split(out_path, count);
    return lost == 0;
}
