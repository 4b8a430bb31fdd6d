// What /proc tells about a running child: CPU time, context switches and
// memory, summed over all its threads.
#pragma once

#include <cstdint>
#include <sys/types.h>

// Cumulative counters of a process, all threads together.
struct BenchUsage {
    int64_t cpu_ns;    // time on a CPU (schedstat), nanoseconds
    int64_t switches;  // voluntary and involuntary context switches
};

// Memory and threads of a process at one moment.
struct BenchMemory {
    int64_t resident_kib;  // VmRSS
    int64_t private_kib;   // Private_Clean + Private_Dirty (smaps_rollup)
    int64_t threads;       // Threads
};

BenchUsage bench_usage(pid_t pid);
BenchMemory bench_memory(pid_t pid);
