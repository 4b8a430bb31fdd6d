// auctl: drives the nuv_audioctl daemon on this host from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "listen.h"
#include "output.h"
#include "standard_fds.h"

// Usage errors end with status 2, like other command-line tools; output
// that could not be written ends with status 1.
int main(int argc, char **argv)
{
    // A closed standard descriptor would be reused by the socket, and
    // session would then read datagrams as its input.
    standard_fds_open();
    const std::vector<std::string> words(argv + 1, argv + argc);
    AuctlRequest req;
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
