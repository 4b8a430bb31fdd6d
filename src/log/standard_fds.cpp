// Closed standard descriptors put on /dev/null (standard_fds.h).
#include "standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

bool standard_fds_open() noexcept
{
    bool all_open = true;
    // In order: open() takes the lowest free number, which is fd itself
    // once the ones below it are open.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_NOCTTY);
        if (opened != fd) {
            all_open = false;
            if (opened >= 0)
                close(opened);
        }
    }
    return all_open;
}
