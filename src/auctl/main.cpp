// auctl: drives the nuv_audioctl daemon on this host from the command line.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "listen.h"
#include "output.h"

// A closed standard descriptor would be reused by the socket, and session
// would then read datagrams as its input: give it /dev/null instead.
static void open_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
}

// Usage errors end with status 2, like other command-line tools; output
// that could not be written ends with status 1.
int main(int argc, char **argv)
{
    open_standard_descriptors();
    const std::vector<std::string> words(argv + 1, argv + argc);
    auctl_request req;
    std::string error;
    if (!auctl_parse_args(words, req, error)) {
        // The message may quote a word as typed: its control characters are made visible.
        std::fprintf(stderr, "auctl: %s\nTry 'auctl --help'.\n", auctl_visible(error).c_str());
        return 2;
    }
    int status = 0;
    if (req.version)
        std::fputs(auctl_version_text().c_str(), stdout);
    else if (req.help)
        std::fputs(auctl_help(req.topic).c_str(), stdout);
    else
        status = auctl_run(req);
    return auctl_output_ok() ? status : 1;
}
