// One copy per mixer, whatever the pid file: a second daemon on the same
// device would apply and announce every command twice, and one "exit"
// would end both.
//
// The running copy binds an abstract unix socket named after the mixer
// ("nuv_audioctl OSS mixer 14:0") and listens on it for its whole life. The
// kernel releases the name when the process ends, however it ends, so
// nothing is left behind to be judged stale, and no folder must be writable
// (the service's file system is read-only). A start that finds the name
// taken connects to it: the kernel tells the listener's pid and user
// (SO_PEERCRED, SO_PEERGROUPS). A copy (judged by its executable, like the
// pid file's lock holder) keeps the start from running.
//
// An abstract name has no permissions: any local user can bind it first.
// So a holder counts only when it may use the mixer itself: root, this
// daemon's own user, or a user whom the mixer's device node (or the file
// standing for it) lets read and write it. A name taken by anyone else is
// said and left aside, and the daemon runs: it then holds no claim, so a
// second copy could run beside it while that lasts, which is less harm than
// a service any user can keep from starting. A listener that never answers
// is left aside the same way.
//
// The running copy accepts and closes the connections of such looks, so
// that they never fill its backlog, a few per wake-up: a flood of connects
// from other users then costs it a bounded share of each turn of the loop.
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
#include <sys/stat.h>
#include <tcl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int MIXER_CLAIM_ATTEMPTS = 50;           // a holder between bind and listen, or ending
constexpr useconds_t MIXER_CLAIM_PAUSE_US = 20000;  // between two attempts
constexpr int MIXER_CLAIM_ACCEPTS = 16;            // looks answered per wake-up
constexpr int MIXER_CLAIM_GROUPS = 256;            // a holder's groups looked at

// The process that listens on the mixer's name, as the kernel tells it.
struct ClaimHolder {
    pid_t pid = -1;             // -1 when it cannot be told
    uid_t uid = 0;              // its user when it listened
    std::vector<gid_t> groups;  // its group and supplementary groups then
};

int mixer_claim_fd = -1;  // the listening socket that holds the name, -1 until claimed
struct stat mixer_claim_file;  // the mixer's file, whose permissions say who may use it
bool mixer_claim_has_file = false;  // false for a mixer without one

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

// The groups of the peer on fd: its group, then its supplementary groups
// where the kernel tells them.
std::vector<gid_t> mixer_claim_peer_groups(int fd, gid_t gid)
{
    std::vector<gid_t> groups(MIXER_CLAIM_GROUPS + 1);
    socklen_t size = MIXER_CLAIM_GROUPS * sizeof(gid_t);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data() + 1, &size) < 0)
        size = 0;
    groups.resize(1 + size / sizeof(gid_t));
    groups[0] = gid;
    return groups;
}

// Who listens on the name: 1 with *holder filled, 0 when nobody listens
// (it ended, or has bound but not yet listens), -1 when it cannot be told
// (its queue is full, say).
int mixer_claim_holder(const sockaddr_un &address, socklen_t length, ClaimHolder *holder)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int found = -1;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
        ucred peer = {};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0) {
            *holder = {peer.pid, peer.uid, mixer_claim_peer_groups(fd, peer.gid)};
            found = 1;
        }
    } else if (errno == ECONNREFUSED) {
        found = 0;
    }
    close(fd);
    return found;
}

// Whether the holder may use the open mixer itself: root, this daemon's
// user, or a user the mixer's file lets read and write it. A mixer without
// a file (an ALSA plugin's card, made by each user's own configuration)
// is no other user's.
bool mixer_claim_may_use(const ClaimHolder &holder)
{
    if (holder.uid == 0 || holder.uid == geteuid())
        return true;
    if (!mixer_claim_has_file)
        return false;
    const struct stat &st = mixer_claim_file;
    mode_t wanted = S_IROTH | S_IWOTH;
    if (st.st_uid == holder.uid)
        wanted = S_IRUSR | S_IWUSR;
    else if (std::find(holder.groups.begin(), holder.groups.end(), st.st_gid) != holder.groups.end())
        wanted = S_IRGRP | S_IWGRP;
    return (st.st_mode & wanted) == wanted;
}

// A start goes on without the claim, which a process that may not use the
// mixer holds: said once, never a reason not to run.
void mixer_claim_left_aside(const std::string &identity, const std::string &holder)
{
    log_say("the mixer (%s) is claimed by %s, which may not use the mixer: going on without the claim",
            identity.c_str(), holder.c_str());
}

// Ends this start when the holder is a copy ("Another copy", status 0) or
// any other process that may use the mixer (named, status 1); false when
// the holder has ended, true when it may not use the mixer and the start
// goes on without the claim.
bool mixer_claim_held(const std::string &identity, const ClaimHolder &holder)
{
    const CopyJudgement judgement = one_copy_judge(holder.pid);
    if (judgement == CopyJudgement::gone)
        return false;
    // Who holds it first: anyone may run this executable (blocked in its
    // --help, the name inherited), so even a copy counts only when its
    // user may use the mixer.
    if (!mixer_claim_may_use(holder)) {
        mixer_claim_left_aside(identity, "pid " + std::to_string(holder.pid) + " of uid " +
                                             std::to_string(holder.uid));
        return true;
    }
    if (judgement == CopyJudgement::copy) {
        log_say("the mixer (%s) is in use by another copy, pid %d", identity.c_str(),
                static_cast<int>(holder.pid));
        pid_file_remove();
        one_copy_another();
    }
    if (judgement == CopyJudgement::unreadable)
        mixer_claim_refused(identity, "is claimed by pid " + std::to_string(holder.pid) +
                                          ", whose program this user cannot read: not known to be a copy of "
                                          "nuv_audioctl");
    mixer_claim_refused(identity, "is claimed by another program (" + one_copy_holder_text(holder.pid) +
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

// Accepts and closes a few of the connections that starts' looks left
// queued: the rest wait for the next turn of the loop, so that a flood of
// connects never keeps the daemon from its commands.
void mixer_claim_accept(ClientData, int)
{
    for (int accepted = 0; accepted < MIXER_CLAIM_ACCEPTS; ++accepted) {
        const int fd = accept4(mixer_claim_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        close(fd);
    }
}

}  // namespace

// Holds the mixer's name for the process's life, goes on without it when a
// process that may not use the mixer holds it, or ends the process.
void mixer_claim(const std::string &identity, const struct stat *file)
{
    mixer_claim_has_file = file != nullptr;
    if (file != nullptr)
        mixer_claim_file = *file;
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
        ClaimHolder holder;
        if (mixer_claim_holder(address, length, &holder) > 0 && mixer_claim_held(identity, holder)) {
            close(fd);
            return;
        }
        usleep(MIXER_CLAIM_PAUSE_US);  // binding, ending, or its queue full for a moment
    }
    close(fd);
    mixer_claim_left_aside(identity, "a process that does not answer");
}

// Lets the event loop empty the claim's queue.
void mixer_claim_serve()
{
    if (mixer_claim_fd >= 0)
        Tcl_CreateFileHandler(mixer_claim_fd, TCL_READABLE, mixer_claim_accept, nullptr);
}
