/*
 * Starts a child through launch_child with its standard output on a pipe, drains that pipe to its
 * end, and waits for the child afterwards, so output longer than the pipe holds cannot block it.
 * The search for an installed program walks PATH by itself and starts nothing. Callers get the raw
 * wait status, or -1 with empty output.
 */
#include "program.h"

#include "launch.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return {-1, ""};
    launch_options options;
    options.argv = argv;
    options.env = {"NUV_MIXER_SIM", "NUV_MIXER_SIM_LOG"};  // the simulator only where extra_env asks for it
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    options.fds[1] = out[1];
    const pid_t pid = launch_child(options);
    // While this process holds the write end, read cannot report the end, and program_read_all
    // would hang.
    close(out[1]);
    if (pid < 0) {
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
        // After the last entry end is dirs.size(), so start passes it and the loop stops.
        start = end + 1;
    }
    return false;
}
