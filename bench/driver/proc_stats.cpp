// Reading a child's counters from /proc.
#include "proc_stats.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>

namespace {

// The number after "KEY:" in a /proc file of "Key: value" lines, 0 when absent.
int64_t proc_field(const std::string &path, const char *key)
{
    std::ifstream in(path);
    std::string line;
    const size_t key_length = std::strlen(key);
    int64_t sum = 0;
    while (std::getline(in, line))
        if (line.compare(0, key_length, key) == 0 && line.size() > key_length && line[key_length] == ':')
            sum += std::strtoll(line.c_str() + key_length + 1, nullptr, 10);
    return sum;
}

// The first number of a thread's schedstat: nanoseconds spent on a CPU.
int64_t proc_thread_cpu_ns(const std::string &task_dir)
{
    std::ifstream in(task_dir + "/schedstat");
    int64_t ns = 0;
    in >> ns;
    return ns;
}

}  // namespace

// schedstat counts in nanoseconds, where /proc/PID/stat counts in clock
// ticks, too coarse for a process that is idle by design.
BenchUsage bench_usage(pid_t pid)
{
    BenchUsage usage = {0, 0};
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr)
        return usage;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = tasks + "/" + entry->d_name;
        usage.cpu_ns += proc_thread_cpu_ns(task);
        usage.switches += proc_field(task + "/status", "voluntary_ctxt_switches")
                          + proc_field(task + "/status", "nonvoluntary_ctxt_switches");
    }
    closedir(dir);
    return usage;
}

BenchMemory bench_memory(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid);
    BenchMemory memory;
    memory.resident_kib = proc_field(base + "/status", "VmRSS");
    memory.private_kib = proc_field(base + "/smaps_rollup", "Private_Clean")
                         + proc_field(base + "/smaps_rollup", "Private_Dirty");
    memory.threads = proc_field(base + "/status", "Threads");
    return memory;
}
