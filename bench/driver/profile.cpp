// Profiling the per-command path under callgrind.
#include "profile.h"

#include <cstdio>
#include <vector>

#include "child.h"
#include "latency.h"
#include "targets.h"

namespace {

constexpr int VALGRIND_START_MS = 60000;
constexpr int CONTROL_TIMEOUT_MS = 30000;

}  // namespace

// Instrumentation starts only once the daemon has come up, so the profile
// holds the commands (and the publisher ticks that fall among them) and no
// start-up; every thread is counted, the interpreter's notifier included.
bool bench_profile(const BenchLink &link, int count, const std::string &out_path)
{
    bench_paths.daemon_prefix = {"/usr/bin/valgrind", "--tool=callgrind", "--instr-atstart=no",
                                 "--callgrind-out-file=" + out_path};
    bench_paths.start_timeout_ms = VALGRIND_START_MS;
    const pid_t pid = bench_start_daemon(link);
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
    return lost == 0;
}
