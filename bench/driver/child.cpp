// Starting and ending the driver's child processes.
#include "child.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "stats.h"

extern char **environ;

namespace {

constexpr int STOP_GRACE_MS = 2000;

// The driver's environment with the extra entries in place of same-named ones.
std::vector<std::string> child_environment(const std::vector<std::string> &extra_env)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string &extra : extra_env)
            replaced = replaced || text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(text);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
}

// A NULL-terminated pointer array over strings that outlive it.
std::vector<char *> child_pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void child_sleep_ms(int ms)
{
    const timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Reaps the child if it ended; true when it has.
bool child_reaped(pid_t pid, int *status)
{
    return waitpid(pid, status, WNOHANG) == pid;
}

// Polls for the child's end for at most timeout_ms.
bool child_wait_for_end(pid_t pid, int timeout_ms, int *status)
{
    const int64_t end = bench_now_ns() + int64_t{timeout_ms} * 1000000;
    while (!child_reaped(pid, status)) {
        if (bench_now_ns() > end)
            return false;
        child_sleep_ms(1);
    }
    return true;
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
    std::vector<std::string> args = argv;
    std::vector<std::string> env = child_environment(extra_env);
    std::vector<char *> arg_pointers = child_pointers(args);
    std::vector<char *> env_pointers = child_pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    bench_pin(bench_cpus.target);  // the child is made with this thread's affinity
    const int error = posix_spawn(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(),
                                  env_pointers.data());
    bench_pin(bench_cpus.driver);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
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
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
