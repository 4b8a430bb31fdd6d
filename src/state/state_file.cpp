// The state file: its text (read and written), reading it at start, and
// writing it safely, from the event loop and from the exit handler.
#include "state_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "protocol.h"

namespace {

// The first line of every state file; the number is the format's version.
constexpr std::string_view STATE_MAGIC = "nuv_audioctl state ";
constexpr int STATE_VERSION = 1;
// No state file is longer: a longer file is no state file.
constexpr std::size_t STATE_FILE_MAX = 4096;

// A slot's name in the file: an element's tag, or a port's remembered
// gain's key.
const char *slot_name(int slot)
{
    return slot < STATE_REMEMBERED ? PROTOCOL_ELEMENT_TABLE[slot].tag
                                   : PROTOCOL_PORT_TABLE[slot - STATE_REMEMBERED].gain_key;
}

// The side of a port slot (STATE_RECORD_PORT or STATE_PLAY_PORT).
int port_side(int slot)
{
    return PROTOCOL_ELEMENT_TABLE[slot].side;
}

// True for a slot that keeps a port.
bool is_port_slot(int slot)
{
    return slot < STATE_REMEMBERED && PROTOCOL_ELEMENT_TABLE[slot].port;
}

// The input a remembered gain belongs to, nullptr for an output's.
const char *remembered_input(int slot)
{
    if (slot < STATE_REMEMBERED)
        return nullptr;
    const ProtocolPortInfo &port = PROTOCOL_PORT_TABLE[slot - STATE_REMEMBERED];
    return port.side == SIDE_RECORD ? port.name : nullptr;
}

// What is being kept, for the event loop and the exit handler.
struct StateFile {
    std::string path;                    // --state-file; "" until state_file_begin
    std::string temp;                    // PATH.new: written, then renamed over PATH
    std::string folder;                  // PATH's folder, synced after the rename
    std::atomic<int> slot[STATE_SLOTS];  // the values to keep, read by the exit handler
    std::atomic<unsigned> changes{0};    // counts changes of the values
    std::atomic<unsigned> written{0};    // the count the file holds
    std::atomic<bool> begun{false};      // true once state_file_begin ran
};

StateFile kept;

// Writes a whole buffer; false with errno on failure.
bool write_all(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the new file, PATH.new, as a file of its own: whatever stands there
// (a file another user left, a second name of another file, a pipe that
// would block the open for good) is removed first, and the create fails
// rather than open anything that came back meanwhile. Async-signal-safe.
int create_temp(const char *temp)
{
    if (unlink(temp) < 0 && errno != ENOENT)
        return -1;
    return open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
}

// Replaces the file with the text: the new file beside it, on disk, then
// renamed over it, so that it is always the old file or the new one; then
// the folder is synced so the rename itself lasts. Async-signal-safe.
int replace_file(const char *path, const char *temp, const char *folder, const char *text, std::size_t length)
{
    const int fd = create_temp(temp);
    if (fd < 0)
        return -1;
    if (!write_all(fd, text, length) || fsync(fd) < 0) {
        const int error = errno;
        close(fd);
        unlink(temp);
        errno = error;
        return -1;
    }
    if (close(fd) < 0 || rename(temp, path) < 0) {
        const int error = errno;
        unlink(temp);
        errno = error;
        return -1;
    }
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

// Appends a text to the buffer being filled, as far as it has room.
struct TextBuffer {
    char *data;
    std::size_t size;
    std::size_t length = 0;

    void put(const char *text)
    {
        while (*text != '\0' && length + 1 < size)
            data[length++] = *text++;
        data[length] = '\0';
    }
    void put_number(int value)
    {
        char digits[12];
        int count = 0;
        unsigned magnitude = static_cast<unsigned>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        char text[12];
        int at = 0;
        while (count > 0)
            text[at++] = digits[--count];
        text[at] = '\0';
        put(text);
    }
};

// The slot a name stands for, -1 for none.
int slot_named(std::string_view name)
{
    for (int slot = 0; slot < STATE_SLOTS; ++slot)
        if (name == slot_name(slot))
            return slot;
    return -1;
}

// A gain as the file writes it: a whole number 0..100, no sign, no leading
// zeros beyond one digit; -1 for anything else.
int gain_value(std::string_view word)
{
    if (word.empty() || word.size() > 3 || (word.size() > 1 && word[0] == '0'))
        return -1;
    int value = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 100 ? value : -1;
}

// The words of a line, split at runs of blanks (spaces, tabs, a CR at the end).
std::vector<std::string_view> line_words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// Why a line was not understood, with the line quoted (short).
std::string line_failure(int number, std::string_view line, const char *what)
{
    const std::string_view shown = line.substr(0, 40);
    return "line " + std::to_string(number) + " \"" + std::string(shown) + (line.size() > 40 ? "..." : "") + "\": " +
           what;
}

// Judges the first line: the magic and this format's version.
StateVerdict parse_version(std::string_view line, std::string &why)
{
    if (line.substr(0, STATE_MAGIC.size()) != STATE_MAGIC) {
        why = "it does not begin with \"nuv_audioctl state\"";
        return StateVerdict::damaged;
    }
    const std::vector<std::string_view> words = line_words(line.substr(STATE_MAGIC.size()));
    const std::string_view version = words.size() == 1 ? words[0] : std::string_view();
    if (version == std::to_string(STATE_VERSION))
        return StateVerdict::taken;
    why = "version \"" + std::string(version.substr(0, 20)) + "\", this daemon reads version " +
          std::to_string(STATE_VERSION);
    return StateVerdict::other_version;
}

// Reads one value line into its slot.
StateVerdict parse_value(int number, std::string_view line, const std::vector<std::string> &inputs,
                         StateValues &values, std::string &why)
{
    const std::vector<std::string_view> words = line_words(line);
    const int slot = words.size() == 2 ? slot_named(words[0]) : -1;
    if (slot < 0) {
        why = line_failure(number, line, "not a name and a value");
        return StateVerdict::damaged;
    }
    if (values.slot[slot] != STATE_NONE) {
        why = line_failure(number, line, "said twice");
        return StateVerdict::damaged;
    }
    const std::string_view value = words[1];
    int taken = -1;
    const char *input = remembered_input(slot);
    if (is_port_slot(slot)) {
        const int code = protocol_port_code(port_side(slot), value);
        taken = code != 0 ? code : -1;
        if (port_side(slot) == SIDE_RECORD && taken >= 0)
            input = protocol_port_name(SIDE_RECORD, taken);
    } else if (slot >= STATE_REMEMBERED && value == "*") {
        taken = STATE_FORGOTTEN;
    } else {
        taken = gain_value(value);
    }
    if (taken == -1) {
        why = line_failure(number, line, "no value for it");
        return StateVerdict::damaged;
    }
    if (input != nullptr && std::find(inputs.begin(), inputs.end(), input) == inputs.end()) {
        why = line_failure(number, line, "this mixer has no such input");
        return StateVerdict::other_mixer;
    }
    values.slot[slot] = taken;
    return StateVerdict::taken;
}

// Renames a file to a name nothing stands at; false with errno (EEXIST
// when something does). Where the file system cannot rename without
// replacing, a second name is made and the first removed.
bool rename_unless_taken(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(from.c_str(), to.c_str()) < 0)
        return false;
    if (unlink(from.c_str()) < 0) {
        const int error = errno;
        unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

// The names a refused file may be kept under, in the order they are tried.
constexpr int ASIDE_NAMES = 10;  // PATH.bad, then PATH.bad.1 .. PATH.bad.9

std::string aside_name(const std::string &path, int number)
{
    return path + ".bad" + (number == 0 ? "" : "." + std::to_string(number));
}

// Renames a refused file aside under the first of its names that is free,
// never over an earlier one; false with errno when it could not be (EEXIST:
// every name is taken).
bool keep_aside(const std::string &path, std::string &aside)
{
    for (int number = 0; number < ASIDE_NAMES; ++number) {
        aside = aside_name(path, number);
        if (rename_unless_taken(path, aside))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Why what stands at the path may not be read as the state file, nor
// written over, or "" when it may: it must be a regular file with no other
// name, owned by the daemon's own user or root. Another user's file in a
// shared folder would otherwise change the device at start and then be
// replaced; a second name of another file would have that file read.
std::string not_ours(const struct stat &st)
{
    if (S_ISLNK(st.st_mode))
        return "a symbolic link stands in its place";
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_nlink != 1)
        return "it has " + std::to_string(st.st_nlink) + " names (a hard link to another file?)";
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return "";
}

// Reads the whole file, at most STATE_FILE_MAX bytes and one more (to tell
// a longer one); -1 with errno, or the open's verdict in why.
int read_state_file(const std::string &path, std::string &text, std::string &why)
{
    // Looked at before it is opened (an open may act on a device), and
    // again once open, in case it was replaced meanwhile.
    struct stat st;
    if (lstat(path.c_str(), &st) < 0) {
        const int error = errno;  // ENOENT tells a first start
        why = std::strerror(error);
        errno = error;
        return -1;
    }
    why = not_ours(st);
    if (!why.empty()) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ELOOP ? "a symbolic link stands in its place" : std::strerror(errno);
        return -1;
    }
    why = fstat(fd, &st) < 0 ? std::strerror(errno) : not_ours(st);
    if (!why.empty()) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    char buffer[STATE_FILE_MAX + 1];
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer + length, sizeof buffer - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = std::strerror(errno);
            close(fd);
            return -1;
        }
        length += static_cast<std::size_t>(n);
        if (n == 0 || length == sizeof buffer)
            break;
    }
    close(fd);
    text.assign(buffer, length);
    return 0;
}

// The verdict's words in the line that says it.
const char *verdict_words(StateVerdict verdict)
{
    switch (verdict) {
    case StateVerdict::other_version:
        return "is of another version";
    case StateVerdict::other_mixer:
        return "is of another mixer";
    default:
        return "is damaged";
    }
}

}  // namespace

int state_remembered_slot(std::string_view key)
{
    const int row = protocol_gain_key_index(key);
    return row < 0 ? -1 : STATE_REMEMBERED + row;
}

StateVerdict state_parse(std::string_view text, const std::vector<std::string> &inputs, StateValues &values,
                         std::string &why)
{
    if (text.size() > STATE_FILE_MAX) {
        why = "longer than " + std::to_string(STATE_FILE_MAX) + " bytes";
        return StateVerdict::damaged;
    }
    if (text.find('\0') != std::string_view::npos) {
        why = "it holds a NUL byte";
        return StateVerdict::damaged;
    }
    StateValues read;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const std::vector<std::string_view> words = line_words(line);
        const bool comment = words.empty() || words[0][0] == '#';
        const StateVerdict verdict = number == 1 ? parse_version(line, why)
                                     : comment   ? StateVerdict::taken
                                                 : parse_value(number, line, inputs, read, why);
        if (verdict != StateVerdict::taken)
            return verdict;
    }
    if (number == 0) {
        why = "it is empty";
        return StateVerdict::damaged;
    }
    values = read;
    return StateVerdict::taken;
}

std::size_t state_text(const StateValues &values, char (&text)[STATE_TEXT_MAX]) noexcept
{
    TextBuffer out{text, sizeof text};
    out.put("nuv_audioctl state 1\n"
            "# Kept by nuv_audioctl (see nuv_audioctl(8)). What it last announced,\n"
            "# applied again at start:\n");
    for (int slot = 0; slot < STATE_SLOTS; ++slot) {
        if (slot == STATE_REMEMBERED)
            out.put("# The gain each port is given again when it is selected (\"*\": none):\n");
        const int value = values.slot[slot];
        const bool port = is_port_slot(slot);
        const char *name = port ? protocol_port_name(port_side(slot), value) : nullptr;
        if (port ? name == nullptr : value != STATE_FORGOTTEN && (value < 0 || value > 100))
            continue;
        out.put(slot_name(slot));
        out.put(" ");
        if (name != nullptr)
            out.put(name);
        else if (value == STATE_FORGOTTEN)
            out.put("*");
        else
            out.put_number(value);
        out.put("\n");
    }
    return out.length;
}

StateLoad state_file_load(const std::string &path, const std::vector<std::string> &inputs, StateValues &values)
{
    std::string text, why;
    if (read_state_file(path, text, why) < 0) {
        if (errno == ENOENT)
            return StateLoad::missing;
        log_say("state file %s: %s: left as it is, not written, and not restored from", path.c_str(), why.c_str());
        return StateLoad::left;
    }
    const StateVerdict verdict = state_parse(text, inputs, values, why);
    if (verdict == StateVerdict::taken)
        return StateLoad::taken;
    std::string aside;
    if (!keep_aside(path, aside)) {
        const std::string failure = errno == EEXIST ? aside_name(path, 0) + " to " + aside_name(path, ASIDE_NAMES - 1) +
                                                          " are all taken"
                                                    : "as " + aside + ": " + std::strerror(errno);
        log_say("state file %s %s (%s) and could not be kept aside (%s): left as it is, not written, "
                "and not restored from",
                path.c_str(), verdict_words(verdict), why.c_str(), failure.c_str());
        return StateLoad::left;
    }
    log_say("state file %s %s (%s): kept as %s; starting without it", path.c_str(), verdict_words(verdict),
            why.c_str(), aside.c_str());
    return StateLoad::refused;
}

void state_file_begin(const std::string &path, const StateValues &start, bool file_holds_start)
{
    kept.path = path;
    kept.temp = path + ".new";
    const std::size_t slash = path.rfind('/');
    kept.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    for (int slot = 0; slot < STATE_SLOTS; ++slot)
        kept.slot[slot] = start.slot[slot];
    kept.changes = file_holds_start ? 0 : 1;
    kept.written = 0;
    kept.begun = true;
}

bool state_file_set(int slot, int value) noexcept
{
    if (!kept.begun || slot < 0 || slot >= STATE_SLOTS || kept.slot[slot].load() == value)
        return false;
    kept.slot[slot] = value;
    ++kept.changes;
    return true;
}

int state_file_write() noexcept
{
    if (!kept.begun)
        return 0;
    const unsigned changes = kept.changes;
    if (changes == kept.written)
        return 0;
    StateValues values;
    for (int slot = 0; slot < STATE_SLOTS; ++slot)
        values.slot[slot] = kept.slot[slot];
    char text[STATE_TEXT_MAX];
    const std::size_t length = state_text(values, text);
    if (replace_file(kept.path.c_str(), kept.temp.c_str(), kept.folder.c_str(), text, length) < 0)
        return -1;
    kept.written = changes;
    return 1;
}

const std::string &state_file_path()
{
    return kept.path;
}

void state_file_save_now() noexcept
{
    const int error = errno;
    state_file_write();
    errno = error;
}
