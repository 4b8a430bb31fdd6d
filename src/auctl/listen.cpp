// What watch, session and top share.
#include "listen.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link.h"
#include "output.h"

volatile std::sig_atomic_t auctl_stop_requested = 0;

namespace {

void request_stop(int)
{
    auctl_stop_requested = 1;
}

// Ctrl-C and SIGTERM end watch, session and top with status 0. No
// SA_RESTART, so that a waiting poll() returns at once.
void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM})
        sigaction(sig, &action, nullptr);
}

}  // namespace

int auctl_fail(const std::string &message)
{
    // Messages quote what was typed or read (a session's line): never the
    // escape sequences in it. Text made visible already stays as it is.
    std::fprintf(stderr, "auctl: %s\n", auctl_visible(message).c_str());
    return 1;
}

int auctl_open_listening(const AuctlRequest &req)
{
    std::string error;
    const int fd = auctl_open_listener(req.ep, error);
    if (fd < 0) {
        auctl_fail(error);
        return -1;
    }
    catch_stop_signals();
    return fd;
}

bool auctl_output_ok()
{
    static bool said = false;
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    if (!said) {
        const int saved = errno;
        auctl_fail(std::string("cannot write standard output: ") +
                   (saved ? std::strerror(saved) : "write error"));
        said = true;
    }
    return false;
}

bool auctl_print_announcement(const AuctlAnnouncement &ann, bool json)
{
    const auto now = AuctlClock::now();
    const std::string line = json ? auctl_format_json(now, ann) : auctl_format_plain(now, ann);
    std::printf("%s\n", line.c_str());
    return auctl_output_ok();
}

bool auctl_view_take(AuctlView &view, const AuctlAnnouncement &ann)
{
    const std::string *last = auctl_state_value(view.shown, ann.element);
    const bool differs = !last || *last != ann.value;
    if (!auctl_state_update(view.shown, ann))
        return false;  // none of the four elements
    return view.all || differs;
}

void auctl_view_mark(AuctlView &view, const AuctlAnnouncement &ann)
{
    auctl_state_update(view.shown, ann);
}

bool auctl_print_one_datagram(int fd, bool json, AuctlView &view, AuctlAnnouncement &ann,
                              bool &got, bool &printed, std::string &error)
{
    got = printed = false;
    const int read = auctl_read_announcement(fd, ann, error);
    if (read <= 0)
        return read == 0;
    got = true;
    if (!auctl_view_take(view, ann))
        return true;
    printed = true;
    if (auctl_print_announcement(ann, json))
        return true;
    error.clear();
    return false;
}

bool auctl_state_phase_take(AuctlStatePhase &phase, const AuctlAnnouncement &ann)
{
    if (phase.over)
        return false;
    for (size_t i = 0; i < auctl_state_tags().size(); ++i)
        if (ann.element == auctl_state_tags()[i] && phase.seen.known[i])
            return false;  // a second one is a change
    if (!auctl_state_update(phase.seen, ann))
        return false;
    phase.over = auctl_state_complete(phase.seen);
    return true;
}

void auctl_state_phase_end(AuctlStatePhase &phase)
{
    if (!phase.over && auctl_state_empty(phase.seen))
        auctl_fail("no daemon answered; waiting for announcements");
    phase.over = true;
}
