// Starting and ending the driver's child processes.
#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "launch.h"
#include "stats.h"

namespace {

constexpr int STOP_GRACE_MS = 2000;

void child_sleep_ms(int ms)
{
    // Split into seconds and nanoseconds because tv_nsec must stay below one second: 1500 ms
    // becomes 1 s and 500000000 ns.
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Reaps the child if it ended; true when it has.
bool child_reaped(pid_t pid, int *status)
{
    // With WNOHANG, waitpid returns 0 at once while the child still runs, so only its own pid
    // counts as ended. Once this is true the pid is released and must not be signalled or waited
    // for again.
    return waitpid(pid, status, WNOHANG) == pid;
}

// Polls for the child's end for at most timeout_ms.
bool child_wait_for_end(pid_t pid, int timeout_ms, int *status)
{
    // Widened before multiplying: 3000 ms is already 3000000000 ns, more than a 32-bit int holds.
    const int64_t end = bench_now_ns() + int64_t{timeout_ms} * 1000000;
    // The child is looked at before the clock, so even a timeout of 0 finds one that has already
    // ended.
    while (!child_reaped(pid, status)) {
        if (bench_now_ns() > end)
            return false;
        child_sleep_ms(1);
    }
    return true;
}

// Opens an output file of a child, appended to; -1 for none (an empty path).
int child_output(const std::string &path)
{
    if (path.empty())
        return -1;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "bench: %s: %s\n", path.c_str(), std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

}  // namespace

BenchCpus bench_cpus;

void bench_pin(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) < 0) {
        std::fprintf(stderr, "bench: cannot pin to core %d: %s\n", cpu, std::strerror(errno));
        std::exit(2);
    }
}

pid_t bench_spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
                  const std::string &stdout_path, const std::string &stderr_path)
{
    launch_options options;
    options.argv = argv;
    options.env = extra_env;
    options.fds[1] = child_output(stdout_path);
    options.fds[2] = child_output(stderr_path);
    bench_pin(bench_cpus.target);  // the child is made with this thread's affinity
    const pid_t pid = launch_child(options);
    // Saved at once, because the pinning and the closes below may overwrite errno before it is
    // reported.
    const int error = errno;
    bench_pin(bench_cpus.driver);
    // The driver's own copies are closed whether or not the start succeeded, or each spawn would
    // leave descriptors open; -1 marks an output that was not redirected.
    for (int fd : {options.fds[1], options.fds[2]})
        if (fd >= 0)
            close(fd);
    if (pid < 0) {
        std::fprintf(stderr, "bench: cannot start %s: %s\n", argv[0].c_str(), std::strerror(error));
        std::exit(2);
    }
    return pid;
}

void bench_stop(pid_t pid)
{
    int status;
    if (child_reaped(pid, &status))
        return;
    kill(pid, SIGTERM);
    if (!child_wait_for_end(pid, STOP_GRACE_MS, &status)) {
        kill(pid, SIGKILL);
        // Blocks without a timeout, since SIGKILL cannot be caught or ignored; the wait leaves no
        // zombie behind.
        waitpid(pid, &status, 0);
    }
}

bool bench_wait(pid_t pid, int timeout_ms)
{
    int status;
    if (child_wait_for_end(pid, timeout_ms, &status))
        return true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

bool bench_run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
               const std::string &stdout_path, int timeout_ms)
{
    const pid_t pid = bench_spawn(argv, extra_env, stdout_path, "");
    int status = 0;
    if (!child_wait_for_end(pid, timeout_ms, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    // The exit status means something only after a normal exit, so a child ended by a signal
    // counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
