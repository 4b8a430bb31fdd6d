// The daemon's own notifier: Tcl's event source for files, waiting in the
// daemon's one thread.
//
// Debian's Tcl is built with threads, and its notifier then waits for files
// in a thread of its own that wakes the interpreter's thread through a
// condition variable; even a polling turn of the event loop is a round trip
// between the two threads. The daemon has one thread and one socket, so
// this notifier waits with ppoll in that thread instead. Everything the
// interpreter sees is as before: the same file events, queued at the tail
// in the order of the handlers (the newest first), one event per handler
// until it has run, with the mask of what was ready and is still wanted.
//
// Its clock is the monotonic one. Tcl 8.6 times its timers (and "clock
// milliseconds") by the wall clock, so a step of that clock, such as a time
// server setting it at boot, ran every timer at once (the watchdog ended a
// daemon whose controller was alive) or held them all back (no publication,
// no answer to "state" for as long as the clock was set back).
#include "daemon.h"

#include "log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <tcl.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// One file the interpreter watches.
struct NotifierHandler {
    int fd;                   // the watched descriptor
    int mask;                 // TCL_READABLE, TCL_WRITABLE, TCL_EXCEPTION wanted
    int ready_mask;           // seen ready since its queued event last ran; 0: no event queued
    Tcl_FileProc *proc;       // called with what is ready, owned by the caller
    ClientData client_data;   // passed to proc
};

// The event queued for a handler; the handler is looked up again by its
// descriptor when the event runs, as it may have gone meanwhile.
struct NotifierFileEvent {
    Tcl_Event header;  // must come first: Tcl's queue links and frees it
    int fd;            // whose handler to run
};

// What the notifier holds for the daemon's one thread.
struct NotifierState {
    std::vector<NotifierHandler> handlers;  // newest first, as Tcl's own list
    std::vector<pollfd> polled;             // handlers' descriptors, then the alert descriptor
    int alert_fd = -1;                      // eventfd that Tcl_AlertNotifier writes; owned here
};

NotifierState notifier;

// The handler of a descriptor, or nullptr.
NotifierHandler *notifier_find(int fd)
{
    for (NotifierHandler &handler : notifier.handlers)
        if (handler.fd == fd)
            return &handler;
    return nullptr;
}

// Runs a queued file event: the handler, if it still exists, with what was
// ready and is still wanted.
int notifier_file_event_proc(Tcl_Event *event, int flags) noexcept
{
    if (!(flags & TCL_FILE_EVENTS))
        return 0;
    NotifierHandler *handler = notifier_find(reinterpret_cast<NotifierFileEvent *>(event)->fd);
    if (handler == nullptr)
        return 1;
    const int mask = handler->ready_mask & handler->mask;
    handler->ready_mask = 0;
    // Copied first: the procedure may create or delete handlers.
    Tcl_FileProc *proc = handler->proc;
    ClientData client_data = handler->client_data;
    if (mask != 0)
        proc(client_data, mask);
    return 1;
}

// poll's events for a Tcl mask: what select's three sets ask for.
short notifier_poll_events(int mask)
{
    short events = 0;
    if (mask & TCL_READABLE)
        events |= POLLIN;
    if (mask & TCL_WRITABLE)
        events |= POLLOUT;
    if (mask & TCL_EXCEPTION)
        events |= POLLPRI;
    return events;
}

// A Tcl mask from poll's answer, grouped as the kernel groups it for select:
// hang-up and error count as readable, error as writable too.
int notifier_ready_mask(short revents, int wanted)
{
    int mask = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR))
        mask |= TCL_READABLE;
    if (revents & (POLLOUT | POLLERR))
        mask |= TCL_WRITABLE;
    if (revents & POLLPRI)
        mask |= TCL_EXCEPTION;
    return mask & wanted;
}

// Queues an event for every handler whose file became ready, unless one is
// already queued for it.
void notifier_queue_ready()
{
    for (size_t i = 0; i < notifier.handlers.size(); i++) {
        NotifierHandler &handler = notifier.handlers[i];
        const int mask = notifier_ready_mask(notifier.polled[i].revents, handler.mask);
        if (mask == 0)
            continue;
        if (handler.ready_mask == 0) {
            auto *event = reinterpret_cast<NotifierFileEvent *>(ckalloc(sizeof(NotifierFileEvent)));
            event->header.proc = notifier_file_event_proc;
            event->fd = handler.fd;
            Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
        }
        handler.ready_mask = mask;
    }
}

// Empties the alert counter, so that one alert wakes one wait.
void notifier_clear_alert()
{
    uint64_t count;
    while (read(notifier.alert_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// Timers need nothing here: Tcl passes the time to the next one to the wait.
void notifier_set_timer(const Tcl_Time *) noexcept
{
}

// Ends the daemon when it cannot wait, or cannot watch a file it is asked
// to: a wait that fails at once would otherwise be taken for "nothing
// ready" and turn the loop into a spin that answers nothing (a descriptor
// limit lowered below what is watched makes every wait fail with EINVAL),
// and a file left unwatched (no memory for its handler) would leave the
// daemon deaf to it. Said once, then the pid file goes. The process ends at
// once, from inside the event loop, without running the interpreter's or
// any other exit handlers and destructors.
[[noreturn]] void notifier_give_up(const char *what, int error) noexcept
{
    log_say("%s: %s", what, std::strerror(error));
    log_flush();
    pid_file_remove();
    _exit(1);
}

// Runs a callback's body so that no exception leaves it into Tcl's C
// frames: one that cannot get its memory gives up as notifier_give_up does.
template <typename Body>
void notifier_guarded(const char *what, Body body) noexcept
{
    try {
        body();
    } catch (const std::bad_alloc &) {
        notifier_give_up(what, ENOMEM);
    } catch (...) {
        notifier_give_up(what, EIO);
    }
}

// Waits until a watched file is ready, the time has passed (NULL: no limit)
// or an alert came, and queues the file events. A signal ends the wait
// early with nothing queued, and the event loop simply waits again.
int notifier_wait_for_event(const Tcl_Time *time) noexcept
{
    notifier_guarded("cannot wait for events", [] {
        notifier.polled.clear();
        for (const NotifierHandler &handler : notifier.handlers)
            notifier.polled.push_back({handler.fd, notifier_poll_events(handler.mask), 0});
        notifier.polled.push_back({notifier.alert_fd, POLLIN, 0});
    });
    timespec timeout;
    if (time != nullptr)
        timeout = {static_cast<time_t>(time->sec), time->usec * 1000};
    const int ready = ppoll(notifier.polled.data(), notifier.polled.size(), time != nullptr ? &timeout : nullptr,
                            nullptr);
    if (ready < 0 && errno != EINTR)
        notifier_give_up("cannot wait for events", errno);
    if (ready <= 0)
        return 0;
    if (notifier.polled.back().revents != 0)
        notifier_clear_alert();
    notifier_queue_ready();
    return 0;
}

// Watches a file, or changes what is watched on it and who is told.
void notifier_create_file_handler(int fd, int mask, Tcl_FileProc *proc, ClientData client_data) noexcept
{
    NotifierHandler *handler = notifier_find(fd);
    if (handler == nullptr) {
        notifier_guarded("cannot watch a file", [fd] {
            notifier.handlers.insert(notifier.handlers.begin(), NotifierHandler{fd, 0, 0, nullptr, nullptr});
        });
        handler = &notifier.handlers.front();
    }
    handler->proc = proc;
    handler->client_data = client_data;
    handler->mask = mask;
}

// Stops watching a file; an event still queued for it then does nothing.
void notifier_delete_file_handler(int fd) noexcept
{
    for (auto handler = notifier.handlers.begin(); handler != notifier.handlers.end(); ++handler) {
        if (handler->fd == fd) {
            notifier.handlers.erase(handler);
            return;
        }
    }
}

// Called by Tcl when the thread's notifier starts.
ClientData notifier_init() noexcept
{
    if (notifier.alert_fd < 0)
        notifier.alert_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return nullptr;
}

void notifier_finalize(ClientData) noexcept
{
    notifier.handlers.clear();
    if (notifier.alert_fd >= 0)
        close(notifier.alert_fd);
    notifier.alert_fd = -1;
}

// Wakes a wait: only a write, so that a signal handler may call it too.
void notifier_alert(ClientData) noexcept
{
    const uint64_t one = 1;
    ssize_t written = write(notifier.alert_fd, &one, sizeof one);
    (void)written;  // a full counter already wakes the wait
}

// Nothing to start or stop: there is no notifier thread.
void notifier_service_mode_hook(int) noexcept
{
}

// The interpreter's time: the monotonic clock, which never steps.
void notifier_get_time(Tcl_Time *time, ClientData) noexcept
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    time->sec = now.tv_sec;
    time->usec = now.tv_nsec / 1000;
}

// A wait of the interpreter's time lasts as long in real time: nothing to scale.
void notifier_scale_time(Tcl_Time *, ClientData) noexcept
{
}

}  // namespace

// The alert descriptor stays: Tcl starts a thread's notifier only once.
void notifier_reset()
{
    notifier.handlers.clear();
    notifier.polled.clear();
    if (notifier.alert_fd >= 0)
        notifier_clear_alert();
}

void notifier_install()
{
    Tcl_SetTimeProc(notifier_get_time, notifier_scale_time, nullptr);
    Tcl_NotifierProcs procs = {};
    procs.setTimerProc = notifier_set_timer;
    procs.waitForEventProc = notifier_wait_for_event;
    procs.createFileHandlerProc = notifier_create_file_handler;
    procs.deleteFileHandlerProc = notifier_delete_file_handler;
    procs.initNotifierProc = notifier_init;
    procs.finalizeNotifierProc = notifier_finalize;
    procs.alertNotifierProc = notifier_alert;
    procs.serviceModeHookProc = notifier_service_mode_hook;
    Tcl_SetNotifier(&procs);
}
