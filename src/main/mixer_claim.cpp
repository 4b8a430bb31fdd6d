// One copy per mixer, whatever the pid file: a second daemon on the same
// device would apply and announce every command twice, and one "exit"
// would end both.
//
// The running copy binds an abstract unix socket named after the mixer
// ("nuv_audioctl OSS mixer 14:0") and listens on it for its whole life. The
// kernel releases the name when the process ends, however it ends, so
// nothing is left behind to be judged stale, no folder must be writable
// (the service's file system is read-only), and nothing can be planted in
// its place beforehand. A start that finds the name taken connects to it:
// the kernel tells the listener's pid (SO_PEERCRED), which is judged by its
// executable like the pid file's lock holder. The running copy accepts and
// closes such connections, so that they never fill its backlog.
//
// An abstract name lives in a network namespace: copies that share the
// control group (which lives there too) share it, and so are seen; copies
// in separate namespaces (each test's sandbox, a container) are not, and
// hear no common controller.
#include "daemon.h"
#include "log.h"
#include "one_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <tcl.h>
#include <unistd.h>

namespace {

constexpr int MIXER_CLAIM_ATTEMPTS = 50;           // a holder between bind and listen, or ending
constexpr useconds_t MIXER_CLAIM_PAUSE_US = 20000;  // between two attempts

int mixer_claim_fd = -1;  // the listening socket that holds the name, -1 until claimed

// The socket address of the mixer's name; its length in *length.
sockaddr_un mixer_claim_address(const std::string &identity, socklen_t *length)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string name = "nuv_audioctl " + identity;
    const size_t size = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), size);  // sun_path[0] == 0: abstract
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    return address;
}

// A start that may not run on this mixer: its pid file goes, nothing else
// was touched.
[[noreturn]] void mixer_claim_refused(const std::string &identity, const std::string &why)
{
    log_say("the mixer (%s) %s", identity.c_str(), why.c_str());
    log_flush();
    pid_file_remove();
    _exit(1);
}

// The pid of the process that listens on the name: 0 when nobody listens
// (it ended, or has bound but not yet listens), -1 when it cannot be told.
pid_t mixer_claim_holder(const sockaddr_un &address, socklen_t length)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    pid_t holder = -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
        ucred peer = {};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
            holder = peer.pid;
    } else if (errno == ECONNREFUSED) {
        holder = 0;
    }
    close(fd);
    return holder;
}

// Ends this start when the holder is a copy ("Another copy", status 0) or
// anything else (named, status 1); returns when the holder has ended.
void mixer_claim_held(const std::string &identity, pid_t holder)
{
    if (holder < 0)
        mixer_claim_refused(identity, "is claimed by a process this one cannot see, not known to be a copy of "
                                      "nuv_audioctl");
    switch (one_copy_judge(holder)) {
    case CopyJudgement::copy:
        log_say("the mixer (%s) is in use by another copy, pid %d", identity.c_str(),
                        static_cast<int>(holder));
        pid_file_remove();
        one_copy_another();
    case CopyJudgement::gone:
        return;
    case CopyJudgement::unreadable:
        mixer_claim_refused(identity, "is claimed by pid " + std::to_string(holder) +
                                          ", whose program this user cannot read: not known to be a copy of "
                                          "nuv_audioctl");
    case CopyJudgement::other:
        break;
    }
    mixer_claim_refused(identity, "is claimed by another program (" + one_copy_holder_text(holder) +
                                      "), not by a copy of nuv_audioctl");
}

// Takes the name, or says why it cannot be taken; true once held.
bool mixer_claim_bind(int fd, const std::string &identity, const sockaddr_un &address, socklen_t length)
{
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
        if (listen(fd, SOMAXCONN) < 0)
            mixer_claim_refused(identity, std::string("cannot be claimed: ") + std::strerror(errno));
        return true;
    }
    if (errno != EADDRINUSE)
        mixer_claim_refused(identity, std::string("cannot be claimed: ") + std::strerror(errno));
    return false;
}

// Accepts and closes what a start's look at the holder left queued.
void mixer_claim_accept(ClientData, int)
{
    int fd;
    while ((fd = accept4(mixer_claim_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0)
        close(fd);
}

}  // namespace

// Holds the mixer's name for the process's life, or ends the process.
void mixer_claim(const std::string &identity)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        mixer_claim_refused(identity, std::string("cannot be claimed: ") + std::strerror(errno));
    socklen_t length = 0;
    const sockaddr_un address = mixer_claim_address(identity, &length);
    for (int attempt = 0; attempt < MIXER_CLAIM_ATTEMPTS; ++attempt) {
        if (mixer_claim_bind(fd, identity, address, length)) {
            mixer_claim_fd = fd;
            return;
        }
        const pid_t holder = mixer_claim_holder(address, length);
        if (holder != 0)
            mixer_claim_held(identity, holder);
        usleep(MIXER_CLAIM_PAUSE_US);
    }
    mixer_claim_held(identity, -1);
    _exit(1);  // not reached: a holder that cannot be seen is refused
}

// Lets the event loop empty the claim's queue.
void mixer_claim_serve()
{
    if (mixer_claim_fd >= 0)
        Tcl_CreateFileHandler(mixer_claim_fd, TCL_READABLE, mixer_claim_accept, nullptr);
}
