// Child processes of the driver: the daemon and its baselines.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The cores a run is pinned to, so that a ratio means the same in every
// run: the driver's threads on one, the measured programs (and the thread
// that stands in for them) on another, or on the same one. -1: unpinned.
struct BenchCpus {
    int driver = -1;  // core of the driver's own threads
    int target = -1;  // core of the daemon, the baselines and their stand-ins
};

extern BenchCpus bench_cpus;

// Pins the calling thread (and what it starts from now on) to a core; -1 leaves it alone.
void bench_pin(int cpu);

// Starts argv[0] with the driver's environment plus the "NAME=value"
// entries given (which replace entries of the same name; a bare "NAME"
// drops it); its standard
// output and error go to the given files (an empty path: the driver's own).
// It runs on bench_cpus.target. Returns the pid; exits the driver when the
// program cannot be started.
pid_t bench_spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                  const std::string &stdout_path, const std::string &stderr_path);

// Ends a child with SIGTERM (SIGKILL after two seconds) and reaps it.
void bench_stop(pid_t pid);

// Waits for a child that ends by itself; false when it is still running
// after the timeout, in which case it is killed.
bool bench_wait(pid_t pid, int timeout_ms);

// Runs a helper to the end, its output into a file and its diagnostics to
// the driver's; true when it exited with status 0.
bool bench_run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
               const std::string &stdout_path, int timeout_ms);
