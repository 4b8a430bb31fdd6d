// What the mixer layer says of its watching reads (mixer_log.h).
#include "mixer_log.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstring>

#include "log.h"

namespace {

// Which watching reads failed the last time they were made.
bool read_failing[MIXER_READ_KINDS] = {};

}  // namespace

// The lines that name a failing read are the ones operators know from the
// mixer's early days; only the source's is the daemon's own.
void mixer_log_read(MixerRead read, bool failed)
{
    const int error = errno;
    const bool is_new = failed && !read_failing[read];
    read_failing[read] = failed;
    if (!is_new)
        return;
    switch (read) {
    case MIXER_READ_CAPABILITIES:
        log_line("ioctl: %s", std::strerror(error));
        log_line("error reading mixer capabilities");
        break;
    case MIXER_READ_SOURCE:
        log_say("can't read the recording source: %s", std::strerror(error));
        break;
    case MIXER_READ_VOLUME:
        log_line("error getting volume for output device");
        break;
    case MIXER_READ_MICROPHONE:
        log_line("error getting volume for microphone");
        break;
    case MIXER_READ_LINE_IN:
        log_line("error getting volume for line in");
        break;
    case MIXER_READ_KINDS:
        break;
    }
    errno = error;
}

// A mixer opened afresh has said nothing of its reads yet.
void mixer_log_reset()
{
    std::fill(std::begin(read_failing), std::end(read_failing), false);
}
