// Seeded bad datagrams, good commands and resource figures for the load tests.
#include "load.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr const char *ADDRESS = "*/au_ctrl/* ";
constexpr size_t CHANNEL_BUFFER = 4096;  // what the daemon reads of one datagram

constexpr const char *COMMAND_WORDS[] = {
    "set", "active", "SET", "Set", "-set", "--", "-exact", "-glob", "-regexp", "sett", "", "*",
    "s*", "[set]", "{set}", "\"set\"", "set\\", "ex*", "-exit", "EXIT", "exit_", "actives",
};
constexpr const char *TAGS[] = {
    "record(port)", "play(port)", "record(gain)", "play(gain)", "monitor(gain)", "record(*)",
    "play(?ain)", "-record(port)", "--", "record", "record()", "record(gain", "gain(monitor)",
    "Record(gain)", "record(gain) ", "c", "keb_active_flag", "env(PATH)", "::record(gain)",
};
// No port name the mixer knows, nor "+": the recording source stays the
// microphone, so the publisher, which writes a changed source back and with
// it the gain remembered for it, never races a check of the mixer.
constexpr const char *ODD_VALUES[] = {
    "-", "-1", "-3", "--", "-exact", "-nocase", "++", "*", "?", "[a-z]", "*_in", "\\",
    "{}", "\"\"", "{ }", "99999999999999999999999", "-99999999999999999999", "2147483648",
    "-2147483649", "4294967296", "1e400", "0x10", "010", "nan", "inf", "-inf", " 7", "7 ",
    "headphone", "invalid", "Line", "MICROPHONE", "speaker", "digital", "line_in",
    "$record(gain)", "[exec true]", "[after 1]", ";set x 1", "\\x00", "\xc3\xa9", "\xff\xfe",
    // Line ends and other control characters inside a value, as list escapes.
    "\"7\\n*/au_ctrl/* set record(port) microphone\"", "\"7\\r*/au_ctrl/* set play(port) line\"",
    "\"7\\r\\n*/au_ctrl/* state\"", "{7\x01}", "\"7\\x1b[2J\"",
    "\x01\x02", "{a b}", "a\\ b", "100", "101", "0", "-0", "+5", "5.5", "5,5",
};
constexpr const char *BROKEN_LISTS[] = {
    "*/au_ctrl/* set record(gain) {12",
    "*/au_ctrl/* set play(gain) \"12",
    "*/au_ctrl/* set {play(gain)}x 12",
    "*/au_ctrl/* set \"play(gain)\"x 12",
    "{*/au_ctrl/* set play(gain) 12",
    "\"*/au_ctrl/* set play(gain) 12",
    "*/au_ctrl/*{ set play(gain) 12",
    "{}} */au_ctrl/* active",
    "*/au_ctrl/* {set} {record(port)} {+",
    "*/au_ctrl/* set record(port) \\",
    "*/au_ctrl/* set record(gain) {{{{{{{{{{",
    "*/au_ctrl/* set record(gain) }}}}}",
    "*/au_ctrl/* \"",
    "{",
    "\"",
};
constexpr const char *ODD_ADDRESSES[] = {
    "*/au_ctrl/*", "/au_ctrl/", "*/au_ctrl/*[", "[*/au_ctrl/*]", "*/AU_CTRL/*", "au_ctrl",
    "**/au_ctrl/**", "?/au_ctrl/?", "\\*/au_ctrl/\\*", "{*/au_ctrl/*}", "\"*/au_ctrl/*\"",
    "-*/au_ctrl/*", "*/au_ctrl/*\t", " */au_ctrl/*", "*/au_ctrl/*\n", "*/au_ctrl/*\r",
};

}  // namespace

// One bad datagram of a kind picked at random.
std::string BadDatagrams::next()
{
    switch (below(6)) {
    case 0: return random_bytes(200);
    case 1: return broken_list();
    case 2: return below(8) == 0 ? over_long() : odd_command();
    case 3: return odd_command();
    case 4: return odd_address();
    default: return odd_command() + (below(2) ? "\n" : "\r\n") + odd_command();
    }
}

// A burst of bad datagrams that fits the receive buffers.
std::vector<std::string> BadDatagrams::burst(size_t count,
                                             const std::function<bool(const std::string &)> &keep)
{
    std::vector<std::string> datagrams;
    while (datagrams.size() < count) {
        std::string datagram = next();
        if (keep && !keep(datagram))
            continue;
        datagrams.push_back(std::move(datagram));
        if (datagrams.back().size() > CHANNEL_BUFFER)
            break;
    }
    return datagrams;
}

// One of the words, at random.
const char *BadDatagrams::pick(const char *const *words, size_t count)
{
    return words[below(count)];
}

// Random bytes, half of them behind the address word.
std::string BadDatagrams::random_bytes(size_t max_length)
{
    std::string bytes(below(max_length + 1), '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(below(256));
    return below(2) ? ADDRESS + bytes : bytes;
}

// A message that is not a well-formed list.
std::string BadDatagrams::broken_list()
{
    return pick(BROKEN_LISTS);
}

// Past the daemon's read of one datagram: the rest is cut off or, on a
// multi-read, must not become a message of its own. Only gains are written:
// the daemon remembers a gain for every port name ever current, so long
// port names that are new each time would grow its memory as designed.
std::string BadDatagrams::over_long()
{
    static constexpr const char *GAIN_TAGS[] = {"record(gain)", "play(gain)", "monitor(gain)"};
    const size_t length = below(4) == 0 ? 65000 : CHANNEL_BUFFER - 64 + below(3 * CHANNEL_BUFFER);
    std::string text = std::string(ADDRESS) + "set " + pick(GAIN_TAGS) + " ";
    while (text.size() < length)
        text += below(16) == 0 ? pick(ODD_VALUES) : "9";
    return text;
}

// A command word with tags and values the protocol does not expect.
std::string BadDatagrams::odd_command()
{
    std::string text = std::string(ADDRESS) + pick(COMMAND_WORDS);
    for (size_t words = below(4); words > 0; --words)
        text += std::string(" ") + (words == 1 ? pick(ODD_VALUES) : pick(TAGS));
    return text;
}

// A set command behind an address word that is almost right.
std::string BadDatagrams::odd_address()
{
    return std::string(pick(ODD_ADDRESSES)) + " set " + pick(TAGS) + " " + pick(ODD_VALUES);
}

// The serial'th good command and what must follow it.
GoodCommand good_command(unsigned serial)
{
    const int level = static_cast<int>(serial * 37 % 101);
    const std::string element = serial % 2 ? "record(gain)" : "play(gain)";
    // The text after the number is ignored; the answer is the level the mixer took.
    const std::string value = std::to_string(level) + "." + std::to_string(serial);
    return {"set " + element + " " + value, ADDRESS + element + " " + std::to_string(level), element, level};
}

// The level word as the simulator's state file writes it.
std::string level_word(int level)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x%02x", level, level);
    return text;
}

// The level word of the channel the command drives.
std::string mixer_level_of(const SimMixer &sim, const GoodCommand &good)
{
    if (good.element == "play(gain)")
        return sim.get("pcm");
    return sim.get("recsrc") == "0x40" ? sim.get("line") : sim.get("mic");
}

// Reads until the expected value shows or 2 s have passed.
std::string await_mixer(const std::function<std::string()> &read, const std::string &expected)
{
    const auto end = std::chrono::steady_clock::now() + 2s;
    std::string value = read();
    while (value != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
        value = read();
    }
    return value;
}

// Sends a good command and checks its announcement and its level.
std::string obeyed(const Controller &controller, const SimMixer &sim, const GoodCommand &good)
{
    controller.command(good.command);
    if (!controller.wait_for(good.announcement, 5s))
        return "\"" + good.command + "\" was not announced";
    const std::string word = await_mixer([&] { return mixer_level_of(sim, good); }, level_word(good.level));
    if (word != level_word(good.level))
        return "\"" + good.command + "\" left the mixer at " + word;
    return "";
}

// A member of the group like the controller.
AnnouncementCounter::AnnouncementCounter() : fd_(group_member_socket())
{
    thread_ = std::thread([this] { run(); });
}

AnnouncementCounter::~AnnouncementCounter()
{
    stop_ = true;
    thread_.join();
    close(fd_);
}

// Reads until stopped, waking every 50 ms to look at the flag.
void AnnouncementCounter::run()
{
    char buffer[65536];
    while (!stop_) {
        pollfd wait = {fd_, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0)
            continue;
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        const std::string datagram(buffer, n >= 0 ? static_cast<size_t>(n) : 0);
        if (n >= 0 && (is_announcement(datagram) || is_notice(datagram)))
            ++count_;
    }
}

// VmRSS from /proc/PID/status.
long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool memory_is_the_daemons()
{
    return std::getenv("ASAN_OPTIONS") == nullptr;
}

// The entries of /proc/PID/fd, those under leave_out aside.
int descriptor_count(pid_t pid, const std::string &leave_out)
{
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[4096];
        const ssize_t length = readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target);
        if (length <= 0)
            continue;  // closed while the folder was read
        if (leave_out.empty() || std::string(target, static_cast<size_t>(length)).rfind(leave_out, 0) != 0)
            ++count;
    }
    closedir(dir);
    return count;
}

// RcvbufErrors of the Udp lines in /proc/net/snmp.
long receive_buffer_drops()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (names.rfind("Udp:", 0) != 0)
            continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors")
                return std::stol(value);
    }
    return -1;
}

// The seed from the environment, or the default.
uint32_t load_seed(uint32_t fallback)
{
    const char *text = std::getenv("NUV_LOAD_SEED");
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0)) : fallback;
}
