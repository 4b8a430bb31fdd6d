#include "launch.h"

#include <algorithm>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

extern char **environ;

namespace {

// The name part of an environment entry: up to the "=", or all of it.
std::string launch_env_name(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

// A NULL-terminated pointer array over strings that outlive it.
std::vector<char *> launch_pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void launch_exec(const launch_options &options, char **argv, char **envp)
{
    if (options.own_group)
        setpgid(0, 0);
    for (int target = 0; target < 3; target++)
        if (options.fds[target] >= 0 && dup2(options.fds[target], target) < 0)
            _exit(127);
    close_range(3, ~0U, 0);  // nothing else of the parent's: some tests count the child's descriptors
    if (options.no_core) {
        const rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    }
    execvpe(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

std::vector<std::string> launch_environment(const std::vector<std::string> &changes)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
        env.emplace_back(*entry);
    for (const std::string &change : changes) {  // a later change of a name wins
        const std::string name = launch_env_name(change);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string &entry) { return launch_env_name(entry) == name; }),
                  env.end());
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

pid_t launch_child(const launch_options &options)
{
    std::vector<std::string> args = options.argv;
    std::vector<std::string> env = launch_environment(options.env);
    std::vector<char *> argv = launch_pointers(args);
    std::vector<char *> envp = launch_pointers(env);
    const pid_t pid = fork();
    if (pid == 0)
        launch_exec(options, argv.data(), envp.data());
    if (pid > 0 && options.own_group)
        setpgid(pid, pid);  // as the child does: whichever runs first
    return pid;
}
