#include "program.h"

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The name part of a "NAME=value" entry.
std::string program_env_name(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

// This process's environment without the simulator's own variables, with
// extra entries in place of inherited ones of the same names.
std::vector<std::string> program_environment(const std::vector<std::string> &extra_env)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; entry++) {
        std::string name = program_env_name(*entry);
        bool replaced = false;
        for (const std::string &extra : extra_env)
            replaced = replaced || program_env_name(extra) == name;
        if (!replaced && name.rfind("NUV_MIXER_SIM", 0) != 0)
            env.emplace_back(*entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return env;
}

// A NULL-terminated pointer array over strings that outlive it.
std::vector<char *> program_pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Reads a descriptor to its end.
std::string program_read_all(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

}  // namespace

program_result program_run(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> env = program_environment(extra_env);
    std::vector<char *> arg_ptrs = program_pointers(args);
    std::vector<char *> env_ptrs = program_pointers(env);

    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return {-1, ""};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid;
    int error = posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (error != 0) {
        close(out[0]);
        return {-1, ""};
    }
    program_result result{0, program_read_all(out[0])};
    close(out[0]);
    waitpid(pid, &result.status, 0);
    return result;
}

bool program_installed(const std::string &name)
{
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}
