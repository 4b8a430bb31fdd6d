// Telling the service manager how the start went (systemd's Type=notify):
// one datagram on the unix socket that $NOTIFY_SOCKET names, the whole of
// its notify protocol that the daemon needs, without linking libsystemd.
#include "daemon.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct ServiceNotify {
    sockaddr_un address = {};  // the manager's socket; sun_family 0 when there is none
    socklen_t length = 0;      // the address's length (an abstract name counts exactly)
};

ServiceNotify service;

}  // namespace

void service_notify_prepare()
{
    const char *name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@'))
        return;
    const std::size_t size = std::strlen(name);
    if (size < 2 || size >= sizeof service.address.sun_path)
        return;
    service.address.sun_family = AF_UNIX;
    std::memcpy(service.address.sun_path, name, size);
    // "@name" is an abstract name: a NUL byte in its place, no end marker.
    if (name[0] == '@')
        service.address.sun_path[0] = '\0';
    service.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (name[0] == '/' ? 1 : 0));
}

void service_notify(const char *state) noexcept
{
    if (service.address.sun_family != AF_UNIX)
        return;
    const int error = errno;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sendto(fd, state, std::strlen(state), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&service.address), service.length);
        close(fd);
    }
    errno = error;
}
