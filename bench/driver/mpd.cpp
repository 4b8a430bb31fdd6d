// MPD as a peer, measured as the daemon is.
//
// The daemon's round trip is a command on the group and its announcement to
// every listener. MPD's nearest counterpart is a volume change on one client
// connection and the notice to another client waiting in "idle mixer": the
// driver keeps both connections, sends "setvol N" on the first and times it
// to the idle response that says "changed: mixer", then reads the command's
// own "OK" and enters "idle mixer" again, all outside the clock. N
// alternates between 40 and 41 so that every command changes the level. A
// null output with MPD's software mixer stands in for the simulated mixer:
// MPD keeps the level itself and touches no device.
#include "mpd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "child.h"
#include "stats.h"
#include "targets.h"

namespace {

constexpr int LOST_AFTER_MS = 1000;   // a notice later than this is counted as never come
constexpr int CONNECT_RETRY_MS = 10;  // MPD listens a few milliseconds after it starts
constexpr int RECEIVE_SLICE_MS = 200;

std::string mpd_dir()
{
    return bench_paths.work_dir + "/mpd";
}

// A TCP port on 127.0.0.1 that nothing holds now (the sandbox's own
// loopback, so nothing else takes it before MPD binds it).
int mpd_free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        std::perror("bench: a port for MPD");
        std::exit(2);
    }
    close(fd);
    return ntohs(address.sin_port);
}

// MPD's configuration: nothing to scan, no device, no state kept between
// starts, nothing announced on the network, its log in the run's folder.
std::string mpd_write_config(int port)
{
    const std::string dir = mpd_dir();
    std::filesystem::create_directories(dir + "/music");
    std::filesystem::create_directories(dir + "/playlists");
    const std::string config = dir + "/mpd.conf";
    std::ofstream(config) << "music_directory \"" << dir << "/music\"\n"
                          << "playlist_directory \"" << dir << "/playlists\"\n"
                          << "db_file \"" << dir << "/database\"\n"
                          << "log_file \"" << dir << "/log\"\n"
                          << "bind_to_address \"127.0.0.1\"\n"
                          << "port \"" << port << "\"\n"
                          << "auto_update \"no\"\n"
                          << "zeroconf_enabled \"no\"\n"
                          << "audio_output {\n"
                          << "    type \"null\"\n"
                          << "    name \"bench\"\n"
                          << "    mixer_type \"software\"\n"
                          << "}\n";
    return config;
}

std::string mpd_read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ends the run when MPD did not come up, with what it said.
[[noreturn]] void mpd_failed(pid_t pid, const char *what)
{
    bench_stop(pid);
    std::fprintf(stderr, "bench: MPD did not come up (%s); its output:\n%s%s\n", what,
                 mpd_read_file(mpd_dir() + "/err").c_str(), mpd_read_file(mpd_dir() + "/log").c_str());
    std::exit(3);
}

// Connects to MPD, trying again until it listens; -1 after the start timeout.
int mpd_connect(int port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int64_t end = bench_now_ns() + int64_t{bench_paths.start_timeout_ms} * 1000000;
    while (bench_now_ns() < end) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each line leaves at once
            const timeval slice = {0, RECEIVE_SLICE_MS * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
            return fd;
        }
        close(fd);
        usleep(CONNECT_RETRY_MS * 1000);
    }
    return -1;
}

bool mpd_send(int fd, std::string_view line)
{
    return send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

// Reads one whole response: lines up to "OK", or an "ACK" line (an
// error), or the greeting "OK MPD VERSION". MPD answers a connection only what it was asked, so nothing of a
// next response is read with it. The response, or "" after the timeout.
std::string mpd_response(int fd, int timeout_ms)
{
    const int64_t end = bench_now_ns() + int64_t{timeout_ms} * 1000000;
    std::string text;
    char buffer[512];
    while (bench_now_ns() < end) {
        const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
        if (length == 0)
            return "";
        if (length < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return "";
            continue;
        }
        text.append(buffer, static_cast<size_t>(length));
        if (text.back() != '\n')
            continue;
        const size_t before = text.size() < 2 ? std::string::npos : text.rfind('\n', text.size() - 2);
        const std::string_view line = std::string_view(text).substr(before == std::string::npos ? 0 : before + 1);
        if (line == "OK\n" || line.substr(0, 4) == "ACK " || line.substr(0, 7) == "OK MPD ")
            return text;
    }
    return "";
}

// One "setvol N" to its "changed: mixer"; false when the notice never came.
bool mpd_round_trip(const BenchMpd &mpd, int level, int64_t *elapsed_ns)
{
    char command[32];
    std::snprintf(command, sizeof command, "setvol %d\n", level);
    const int64_t start = bench_now_ns();
    if (!mpd_send(mpd.command, command))
        return false;
    const std::string notice = mpd_response(mpd.idle, LOST_AFTER_MS);
    *elapsed_ns = bench_now_ns() - start;
    const bool changed = notice.find("changed: mixer\n") != std::string::npos;
    if (notice.empty()) {  // still idle: leave it, taking a late notice with it
        mpd_send(mpd.idle, "noidle\n");
        mpd_response(mpd.idle, LOST_AFTER_MS);
    }
    mpd_response(mpd.command, LOST_AFTER_MS);
    mpd_send(mpd.idle, "idle mixer\n");
    return changed;
}

}  // namespace

std::string bench_mpd_find()
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/mpd";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string bench_mpd_version(const std::string &mpd)
{
    const std::string out = bench_paths.work_dir + "/mpd-version";
    bench_run({mpd, "--version"}, {}, out, bench_paths.start_timeout_ms);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
}

BenchMpd bench_mpd_start()
{
    const int port = mpd_free_port();
    const std::string config = mpd_write_config(port);
    BenchMpd mpd;
    mpd.pid = bench_spawn({bench_paths.mpd, "--no-daemon", config}, {}, mpd_dir() + "/out", mpd_dir() + "/err");
    mpd.command = mpd_connect(port);
    mpd.idle = mpd.command < 0 ? -1 : mpd_connect(port);
    if (mpd.idle < 0)
        mpd_failed(mpd.pid, "no connection");
    for (int fd : {mpd.command, mpd.idle})
        if (mpd_response(fd, bench_paths.start_timeout_ms).compare(0, 7, "OK MPD ") != 0)
            mpd_failed(mpd.pid, "no greeting");
    // One change outside the clock: whatever MPD had to say at start is said.
    mpd_send(mpd.idle, "idle mixer\n");
    int64_t elapsed;
    if (!mpd_round_trip(mpd, 1, &elapsed))
        mpd_failed(mpd.pid, "no \"changed: mixer\" after \"setvol\"");
    return mpd;
}

int bench_mpd_time_commands(const BenchMpd &mpd, int count, std::vector<double> &samples)
{
    int lost = 0;
    for (int i = 0; i < count; i++) {
        int64_t elapsed;
        if (mpd_round_trip(mpd, 40 + i % 2, &elapsed))
            samples.push_back(static_cast<double>(elapsed));
        else
            lost++;
    }
    return lost;
}

void bench_mpd_stop(BenchMpd &mpd)
{
    for (int *fd : {&mpd.command, &mpd.idle})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    bench_stop(mpd.pid);
    mpd.pid = -1;
}
