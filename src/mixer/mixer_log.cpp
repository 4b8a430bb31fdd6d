// The mixer layer's diagnostics funnel (mixer_log.h).
#include "mixer_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Which watching reads failed the last time they were made.
bool read_failing[MIXER_READ_KINDS] = {};

// Writes a finished text to standard error in one call, whatever happens
// to the C library's state, and gives errno back as it was.
void mixer_log_write(const std::string &text, int error)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    errno = error;
}

}  // namespace

// Escapes C0 controls and DEL, and the two-byte UTF-8 forms of the C1
// controls (0xc2 0x80..0x9f), which a UTF-8 terminal obeys as well.
std::string mixer_log_escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if (byte >= 0x20 && byte != 0x7f && !c1) {
            out += static_cast<char>(byte);
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c1 ? static_cast<unsigned char>(text[++i]) : byte);
        out += escaped;
    }
    return out;
}

// The lines that name a failing read are the ones operators know from the
// mixer's early days; only the source's is the daemon's own.
void mixer_log_read(MixerRead read, bool failed)
{
    const int error = errno;
    const bool is_new = failed && !read_failing[read];
    read_failing[read] = failed;
    if (!is_new)
        return;
    try {
        switch (read) {
        case MIXER_READ_CAPABILITIES:
            mixer_log_write(std::string("ioctl: ") + std::strerror(error) + "\nerror reading mixer capabilities\n",
                            error);
            break;
        case MIXER_READ_SOURCE:
            mixer_log("can't read the recording source: %s", std::strerror(error));
            break;
        case MIXER_READ_VOLUME:
            mixer_log_write("error getting volume for output device\n", error);
            break;
        case MIXER_READ_MICROPHONE:
            mixer_log_write("error getting volume for microphone\n", error);
            break;
        case MIXER_READ_LINE_IN:
            mixer_log_write("error getting volume for line in\n", error);
            break;
        case MIXER_READ_KINDS:
            break;
        }
    } catch (const std::bad_alloc &) {
        // Said nothing: the read's result still tells the caller.
    }
    errno = error;
}

// Formats into a string first, so that the whole line goes out escaped and at once.
void mixer_log(const char *format, ...)
{
    const int error = errno;
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    try {
        mixer_log_write("nuv_audioctl: " + mixer_log_escaped(buffer) + "\n", error);
    } catch (const std::bad_alloc &) {
        errno = error;
    }
}
