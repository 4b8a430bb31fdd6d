// End-to-end test support: starting the daemon and speaking its protocol.
#include "daemon.h"

#include "launch.h"
#include "socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *GROUP = "225.2.0.1";
constexpr int PORT = 5010;

std::string read_file(const std::string &path)
{
    // A file that is missing or cannot be opened reads as an empty string; nothing is thrown.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string make_temp_dir()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/nuv_e2e.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    return pattern;
}

// The control group and port.
AuctlEndpoint control_endpoint()
{
    AuctlEndpoint ep{};
    // inet_addr already gives network byte order, while the port is stored in host order.
    ep.group.s_addr = inet_addr(GROUP);
    ep.port = PORT;
    return ep;
}

// Reads errno for its message, so no call that may change errno can come between the failure and
// this check.
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

}  // namespace

Daemon::Daemon(const SimMixer &sim, std::vector<std::string> extra_env, std::vector<std::string> args,
               std::vector<std::string> launcher)
    : dir_(make_temp_dir())
{
    std::vector<std::string> env = sim.environment();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    // Both inserts go to the front, so the launcher must be put in last: launcher {a, b} and args
    // {x} run as a, b, the daemon binary, x.
    args.insert(args.begin(), NUV_DAEMON_BINARY);
    args.insert(args.begin(), launcher.begin(), launcher.end());

    const int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(out >= 0 && err >= 0, "daemon output files");
    launch_options options;
    options.argv = args;
    options.env = env;
    options.fds[1] = out;
    options.fds[2] = err;
    options.no_core = true;  // a test that aborts the daemon wants no core file
    pid_ = launch_child(options);
    // The parent's copies are no longer needed once the child is launched. Closing them may change
    // errno, so launch_child's value is put back for the check below.
    const int saved = errno;
    close(out);
    close(err);
    errno = saved;
    check(pid_ >= 0, "fork");
}

Daemon::~Daemon()
{
    // The signal is sent only while the child is unreaped, since its pid could otherwise belong to
    // another process; wait_exit then reaps it. The files go before the directory because rmdir
    // removes only an empty one.
    if (running()) {
        kill(pid_, SIGKILL);
        wait_exit(5s);
    }
    std::remove((dir_ + "/stdout").c_str());
    std::remove((dir_ + "/stderr").c_str());
    rmdir(dir_.c_str());
}

namespace {

// The text without the first line that begins so.
std::string without_first_line(const std::string &text, const std::string &beginning)
{
    // Moves from line start to line start, so a match in the middle of a line does not count.
    // Without "b", "a\nb x\nc\n" becomes "a\nc\n"; a second such line would stay.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, beginning.size(), beginning) == 0)
            return text.substr(0, start) + text.substr(next);
        start = next;
    }
    return text;
}

}  // namespace

std::string daemon_errors(const Daemon &daemon)
{
    std::string text = daemon.stderr_text();
    // The mixer's line names one of the two kinds.
    const std::string mixer = without_first_line(text, "nuv_audioctl: mixer: ALSA card ");
    // The OSS line is looked for only when no ALSA line was removed, so at most one mixer line
    // goes. A daemon that printed just its two start-up lines leaves an empty string.
    text = mixer != text ? mixer : without_first_line(text, "nuv_audioctl: mixer: OSS mixer ");
    return without_first_line(text, "nuv_audioctl: listening on ");
}

void Daemon::send_signal(int sig) const
{
    kill(pid_, sig);
}

bool Daemon::running()
{
    // waitpid can report an exit only once. The status is kept, because asking again would fail
    // and look like a child still running.
    if (status_)
        return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    return !status_;
}

std::optional<int> Daemon::wait_exit(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Gives the raw wait status, to be read with WIFEXITED and the like, or no value if the child
    // outlives the timeout.
    while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return status_;
}

std::string Daemon::stdout_text() const
{
    return read_file(dir_ + "/stdout");
}

std::string Daemon::stderr_text() const
{
    return read_file(dir_ + "/stderr");
}

bool Daemon::wait_stderr(const std::string &text, std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        // The whole file is read again each time, so text written before the call is found too.
        if (stderr_text().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

int group_member_socket()
{
    std::string error;
    const int fd = auctl_open_listener(control_endpoint(), error);
    if (fd < 0)
        throw std::runtime_error(error);
    // Asks for 1 MiB, so that a burst can queue while the test is busy elsewhere. The result is
    // not checked: a refusal leaves the socket's former size. The caller owns the descriptor.
    int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return fd;
}

// Joins the group at once, so a controller built before the daemon starts can hear its first
// announcements, as in BothMixersDaemon.
Controller::Controller() : fd_(group_member_socket())
{
}

Controller::~Controller()
{
    close(fd_);
}

void Controller::send(const std::string &datagram) const
{
    std::string error;
    if (!auctl_send(fd_, control_endpoint(), datagram, error))
        throw std::runtime_error(error);
}

std::optional<std::string> Controller::receive(std::chrono::milliseconds timeout) const
{
    pollfd p = {fd_, POLLIN, 0};
    std::string datagram, error;
    // A timeout, a failed poll and a failed read all give no value. The timeout must not be
    // negative, which poll takes as waiting without end.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || !auctl_receive(fd_, datagram, error))
        return std::nullopt;
    return datagram;
}

bool is_announcement(const std::string &datagram)
{
    static const char *elements[] = {"record(port) ", "record(gain) ", "play(port) ", "play(gain) ",
                                     "monitor(gain) "};
    const std::string address = "*/au_ctrl/* ";
    // Once this prefix matches, the datagram is at least as long as the address, so the compare
    // below cannot start out of range and throw.
    if (datagram.compare(0, address.size(), address) != 0)
        return false;
    for (const char *element : elements)
        if (datagram.compare(address.size(), strlen(element), element) == 0)
            return true;
    return false;
}

std::optional<std::string> Controller::next_wanted(std::chrono::milliseconds timeout,
                                                   bool (*wanted)(const std::string &)) const
{
    // One deadline covers the whole wait, so a stream of unwanted datagrams cannot prolong it.
    // Those are read and dropped: waiting for a notice loses the announcements that came before
    // it, and the reverse.
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return std::nullopt;
        auto datagram = receive(left);
        if (!datagram || wanted(*datagram))
            return datagram;
    }
}

std::optional<std::string> Controller::next_announcement(std::chrono::milliseconds timeout) const
{
    return next_wanted(timeout, is_announcement);
}

bool is_notice(const std::string &datagram)
{
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    for (const char *notice : {"*/au_ctrl/* started ", "*/au_ctrl/* ended ", "*/au_ctrl/* refused "})
        if (datagram.rfind(notice, 0) == 0)
            return true;
    return false;
}

std::optional<std::string> Controller::next_notice(std::chrono::milliseconds timeout) const
{
    return next_wanted(timeout, is_notice);
}

std::vector<std::string> Controller::announcements_for(std::chrono::milliseconds period) const
{
    std::vector<std::string> seen;
    const auto end = std::chrono::steady_clock::now() + period;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return seen;
        // An empty result does not end the loop; listening goes on until the period is over, so
        // the list also shows that nothing more came.
        if (auto a = next_announcement(left))
            seen.push_back(*a);
    }
}

bool Controller::wait_for(const std::string &announcement, std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        auto a = next_announcement(left);
        if (!a)
            return false;
        // The whole datagram must be equal. Other announcements read on the way are gone for later
        // calls.
        if (*a == announcement)
            return true;
    }
}

std::vector<std::string> Controller::startup_announcements() const
{
    std::vector<std::string> seen;
    while (seen.size() < 4) {
        // The 10 seconds apply to each announcement, not to all four. When one fails to come the
        // shorter list is returned, so callers must check its size.
        auto a = next_announcement(10s);
        if (!a)
            break;
        seen.push_back(*a);
    }
    return seen;
}
