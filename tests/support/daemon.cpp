// End-to-end test support: starting the daemon and speaking its protocol.
#include "daemon.h"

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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

constexpr const char *GROUP = "225.2.0.1";
constexpr int PORT = 5010;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string make_temp_dir()
{
    char pattern[] = "/tmp/nuv_e2e.XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    return pattern;
}

// Puts "NAME=value" into an environment, in place of an entry of that name:
// the loader takes the last LD_PRELOAD, getenv the first of a name.
void set_entry(std::vector<std::string> &env, const std::string &entry)
{
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (auto &e : env)
        if (e.compare(0, name.size(), name) == 0) {
            e = entry;
            return;
        }
    env.push_back(entry);
}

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
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto &e : sim.environment())
        set_entry(env, e);
    for (const auto &e : extra_env)
        set_entry(env, e);
    args.insert(args.begin(), NUV_DAEMON_BINARY);
    args.insert(args.begin(), launcher.begin(), launcher.end());

    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    pid_ = fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // Nothing of the test's own reaches the daemon: its descriptors are
        // counted by the tests that limit them.
        close_range(3, ~0U, 0);
        const rlimit no_core = {0, 0};  // a test that aborts the daemon wants no core file
        setrlimit(RLIMIT_CORE, &no_core);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
}

Daemon::~Daemon()
{
    if (running()) {
        kill(pid_, SIGKILL);
        wait_exit(5s);
    }
    std::remove((dir_ + "/stdout").c_str());
    std::remove((dir_ + "/stderr").c_str());
    rmdir(dir_.c_str());
}

void Daemon::send_signal(int sig) const
{
    kill(pid_, sig);
}

bool Daemon::running()
{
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
        if (stderr_text().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

int group_member_socket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    check(fd >= 0, "socket");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    int buffer = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PORT);
    addr.sin_addr.s_addr = inet_addr(GROUP);
    check(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "bind");
    ip_mreq mreq = {};
    mreq.imr_multiaddr.s_addr = inet_addr(GROUP);
    mreq.imr_interface.s_addr = htonl(INADDR_ANY);
    check(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0, "join group");
    unsigned char ttl = 0;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    return fd;
}

Controller::Controller() : fd_(group_member_socket())
{
}

Controller::~Controller()
{
    close(fd_);
}

void Controller::send(const std::string &datagram) const
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(PORT);
    to.sin_addr.s_addr = inet_addr(GROUP);
    check(sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to)
              == static_cast<ssize_t>(datagram.size()),
          "sendto");
}

std::optional<std::string> Controller::receive(std::chrono::milliseconds timeout) const
{
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

bool is_announcement(const std::string &datagram)
{
    static const char *elements[] = {"record(port) ", "record(gain) ", "play(port) ", "play(gain) ",
                                     "monitor(gain) "};
    const std::string address = "*/au_ctrl/* ";
    if (datagram.compare(0, address.size(), address) != 0)
        return false;
    for (const char *element : elements)
        if (datagram.compare(address.size(), strlen(element), element) == 0)
            return true;
    return false;
}

std::optional<std::string> Controller::next_announcement(std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0)
            return std::nullopt;
        auto datagram = receive(left);
        if (!datagram)
            return std::nullopt;
        if (is_announcement(*datagram))
            return datagram;
    }
}

std::vector<std::string> Controller::announcements_for(std::chrono::milliseconds period) const
{
    std::vector<std::string> seen;
    const auto end = std::chrono::steady_clock::now() + period;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return seen;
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
        if (*a == announcement)
            return true;
    }
}

std::vector<std::string> Controller::startup_announcements() const
{
    std::vector<std::string> seen;
    while (seen.size() < 4) {
        auto a = next_announcement(10s);
        if (!a)
            break;
        seen.push_back(*a);
    }
    return seen;
}
