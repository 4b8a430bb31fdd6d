// exit_handler and the daemon's own signal().
#include "daemon.h"
#include "state_file.h"

#include <initializer_list>
#include <unistd.h>

// The C library's signal() is replaced for the whole process: the
// executable exports this definition, so libtcl's calls (SIGPIPE ignored
// at interpreter creation, defaults restored in exec'd children) come here
// too. SIGALRM interrupts system calls because its action lacks SA_RESTART
// (SA_INTERRUPT, which glibc keeps only as a historical no-op, says so to the
// reader and changes nothing); every other signal restarts them.
extern "C" sighandler_t signal(int sig, sighandler_t handler) noexcept
{
    struct sigaction action = {};
    struct sigaction old = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = (sig == SIGALRM) ? SA_INTERRUPT : SA_RESTART;
    if (sigaction(sig, &action, &old) < 0)
        return SIG_ERR;
    return old.sa_handler;
}

namespace {

// Set once at start, before any signal it serves can come.
void (*exit_farewell)(int sig) noexcept = nullptr;

}  // namespace

void set_exit_farewell(void (*farewell)(int sig) noexcept)
{
    exit_farewell = farewell;
}

// Only async-signal-safe calls: this may interrupt the interpreter or the
// mixer layer anywhere. The pid file goes first, so that a controller that
// hears the farewell and starts a new daemon finds the way clear.
void exit_handler(int sig)
{
    service_notify("STOPPING=1");
    // A stop is a clean exit: what changed since the state file's last
    // write is written. A crash keeps the last write.
    if (sig != SIGABRT && sig != SIGBUS)
        state_file_save_now();
    pid_file_remove();
    if (exit_farewell != nullptr)
        exit_farewell(sig);
    if (sig == SIGABRT || sig == SIGBUS) {
        // A crash stays a crash: die by the same signal, default action.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(sig, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
    }
    _exit(0);
}

void install_exit_handlers()
{
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGABRT, SIGBUS})
        signal(sig, exit_handler);
}
