// What the load tests share (storm, signals under load, soak): seeded
// streams of bad and odd datagrams, good commands whose announcements can't
// be confused with anything a stream sends, and the daemon's resource use.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "daemon.h"
#include "sim_mixer.h"

// Datagrams that a careless or hostile program may send to the control
// group: random bytes, broken lists, over-long datagrams, every command
// and tag with odd values, words beginning with "-", glob characters,
// huge numbers. Never "exit", which would end the daemon as it should.
// The same seed gives the same datagrams.
class BadDatagrams {
public:
    explicit BadDatagrams(uint32_t seed) : random_(seed) {}
    std::string next();
    // Up to count datagrams that the daemon's receive buffer (and a
    // controller's) holds at once: the burst ends after an over-long one.
    // Datagrams that keep() refuses are passed over.
    std::vector<std::string> burst(size_t count,
                                   const std::function<bool(const std::string &)> &keep = nullptr);

private:
    std::string random_bytes(size_t max_length);
    std::string broken_list();
    std::string over_long();
    std::string odd_command();
    std::string odd_address();
    const char *pick(const char *const *words, size_t count);
    template <size_t N> const char *pick(const char *const (&words)[N]) { return pick(words, N); }
    size_t below(size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random_); }

    std::mt19937 random_;
};

// A good gain command. Its value carries a serial number after the level
// ("37.1204"): the daemon announces the text as written, which nothing
// else has sent before, and applies the number, its fraction dropped.
struct GoodCommand {
    std::string command;       // the command text, without the address word
    std::string announcement;  // what the daemon must announce for it
    std::string element;       // "play(gain)" or "record(gain)"
    int level;                 // what the mixer must then hold
};

// The serial'th good command, alternating the playback volume and the
// recording gain.
GoodCommand good_command(unsigned serial);

// The mixer level word the command's element drives now: PCM for
// play(gain), the selected input for record(gain).
std::string mixer_level_of(const SimMixer &sim, const GoodCommand &good);

// "0x2525" for 37: the level word with both channels at the level.
std::string level_word(int level);

// The script's trace announces a write before the compiled trace sets the
// mixer, so a check right after the announcement waits for the mixer: the
// value read once it equals the expected one, or after 2 s.
std::string await_mixer(const std::function<std::string()> &read, const std::string &expected);

// Sends the command and waits until the daemon has announced it and the
// mixer holds its level; an empty text when so, else what went wrong.
std::string obeyed(const Controller &controller, const SimMixer &sim, const GoodCommand &good);

// Counts the daemon's announcements and notices on the control group from
// a socket of its own, on a thread of its own, while a test sends: the
// count a storm test holds to the bound of announcement_bound.h.
class AnnouncementCounter {
public:
    AnnouncementCounter();
    ~AnnouncementCounter();
    AnnouncementCounter(const AnnouncementCounter &) = delete;
    AnnouncementCounter &operator=(const AnnouncementCounter &) = delete;

    // Announcements heard so far, the test's own look-alikes included.
    long count() const { return count_.load(); }

private:
    void run();

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::thread thread_;
};

// The resident memory of a process in KiB, from /proc; -1 when gone.
long resident_kib(pid_t pid);

// Whether the daemon's resident memory tells its own growth: not under
// AddressSanitizer (ASAN_OPTIONS set by the suite), whose allocator keeps
// freed memory in quarantine and maps a region per size of allocation. The
// plain run of the same suite checks the bounds.
bool memory_is_the_daemons();
// The open descriptors of a process, leaving out those on files under a
// folder (the simulated mixer's state file and lock, open for one request
// at a time); -1 when the process is gone.
int descriptor_count(pid_t pid, const std::string &leave_out = "");
// Datagrams this network namespace dropped because a socket's receive
// buffer was full (RcvbufErrors of /proc/net/snmp).
long receive_buffer_drops();

// A seed from NUV_LOAD_SEED, or the default given.
uint32_t load_seed(uint32_t fallback);
