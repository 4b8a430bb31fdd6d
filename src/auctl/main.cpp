// auctl: drives the nuv_audioctl daemon on this host from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"

// Usage errors end with status 2, like other command-line tools.
int main(int argc, char **argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    auctl_request req;
    std::string error;
    if (!auctl_parse_args(words, req, error)) {
        std::fprintf(stderr, "auctl: %s\nTry 'auctl --help'.\n", error.c_str());
        return 2;
    }
    if (req.help) {
        std::fputs(auctl_help(req.command).c_str(), stdout);
        return 0;
    }
    return auctl_run(req);
}
