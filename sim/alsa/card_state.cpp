// The simulated ALSA card's state: defaults, the text form, and the shared
// mapping of the state file with its bell.
#include "card_state.h"

#include "shared_file.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned CARD_MAGIC = 0x4e414331;  // "NAC1": a card state file of this layout

// The state file: a magic word, then the state.
struct CardFile {
    unsigned magic;   // CARD_MAGIC once the state below is in place
    CardState state;  // what the card holds
};

constexpr size_t CARD_WORDS = sizeof(CardState) / sizeof(int);
static_assert(std::is_standard_layout_v<CardState> && sizeof(CardState) == CARD_WORDS * sizeof(int),
              "CardState holds ints only");

constexpr const char *level_keys[CARD_LEVELS] = {"pcm", "mic", "line", "capture"};
constexpr const char *operation_keys[CARD_OPERATIONS] = {"pcm",    "mic",        "line",       "capture",
                                                         "source", "mic_switch", "line_switch"};
constexpr const char *selector_names[] = {"capture_source", "input_source", "switches", "none"};

// The errnos a fault or an open failure is likely to be given by name.
struct ErrnoName {
    const char *name;
    int error;
};
constexpr ErrnoName errno_names[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EIO", EIO},       {"ENXIO", ENXIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
    {"EBUSY", EBUSY},   {"ENODEV", ENODEV}, {"EINVAL", EINVAL}, {"ENOSPC", ENOSPC},
    {"EPIPE", EPIPE},   {"ENOSYS", ENOSYS}, {"ETIMEDOUT", ETIMEDOUT},
};

// The fields of a state as one array of ints (asserted above).
int *card_words(CardState &state)
{
    return reinterpret_cast<int *>(&state);
}

// The index of a level key, or -1.
int level_index(const std::string &key)
{
    for (int i = 0; i < CARD_LEVELS; i++)
        if (key == level_keys[i])
            return i;
    return -1;
}

// A whole decimal number that fits an int, optionally signed; false for anything else.
bool parse_int(const std::string &text, long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    value = strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value >= INT_MIN && value <= INT_MAX;
}

// A raw value limited to a range.
int clamp(long value, int min, int max)
{
    return static_cast<int>(value < min ? min : value > max ? max : value);
}

// "pcm_range MIN MAX" or "pcm_range none".
int apply_range(CardLevel &level, const std::vector<std::string> &words)
{
    if (words.size() == 2 && words[1] == "none") {
        level.present = 0;
        return 0;
    }
    long min, max;
    if (words.size() != 3 || !parse_int(words[1], min) || !parse_int(words[2], max) || min >= max)
        return -1;
    const int low = static_cast<int>(min), high = static_cast<int>(max);
    level = {1, low, high, clamp(level.left, low, high), clamp(level.right, low, high)};
    return 0;
}

// "pcm LEFT RIGHT" or "pcm BOTH": raw values, clamped into the range.
int apply_values(CardLevel &level, const std::vector<std::string> &words)
{
    long left, right;
    if (words.size() < 2 || words.size() > 3 || !parse_int(words[1], left))
        return -1;
    right = left;
    if (words.size() == 3 && !parse_int(words[2], right))
        return -1;
    level.left = clamp(left, level.min, level.max);
    level.right = clamp(right, level.min, level.max);
    return 0;
}

// "selector NAME".
int apply_selector(CardState &state, const std::string &name)
{
    for (size_t i = 0; i < sizeof selector_names / sizeof *selector_names; i++)
        if (name == selector_names[i]) {
            state.selector = static_cast<int>(i);
            return 0;
        }
    return -1;
}

// "fail OPERATION ERRNO" and "unfail OPERATION".
int apply_fault(CardState &state, const std::vector<std::string> &words)
{
    const bool fail = words[0] == "fail";
    if (words.size() != (fail ? 3u : 2u))
        return -1;
    const int slot = card_fault_slot(words[1]);
    const int error = fail ? card_errno_parse(words[2]) : 0;
    if (slot < 0 || error < 0 || (fail && error == 0))
        return -1;
    state.faults[slot] = error;
    return 0;
}

// "mic_switch 0|1" and "input_volumes 0|1".
int apply_flag(int &flag, const std::string &value)
{
    if (value != "0" && value != "1")
        return -1;
    flag = value == "1";
    return 0;
}

// A line's words, up to a '#'.
std::vector<std::string> split_words(const std::string &line)
{
    std::istringstream in(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Applies a line's words to the state; returns like card_state_apply.
int apply_words(CardState &state, const std::vector<std::string> &words)
{
    const std::string &key = words[0];
    const std::string value = words.size() == 2 ? words[1] : "";
    if (key.size() > 6 && key.compare(key.size() - 6, 6, "_range") == 0) {
        const int level = level_index(key.substr(0, key.size() - 6));
        return level < 0 ? 1 : apply_range(state.levels[level], words);
    }
    if (key.size() > 7 && key.compare(key.size() - 7, 7, "_switch") == 0) {
        const int level = level_index(key.substr(0, key.size() - 7));
        if (level != CARD_MIC && level != CARD_LINE)
            return 1;
        return apply_flag(state.capture[level], value);
    }
    if (level_index(key) >= 0)
        return apply_values(state.levels[level_index(key)], words);
    if (key == "input_volumes")
        return apply_flag(state.input_volumes, value);
    if (key == "selector")
        return apply_selector(state, value);
    if (key == "source") {
        const int level = level_index(value);
        if (level != CARD_MIC && level != CARD_LINE)
            return -1;
        state.source = level;
        return 0;
    }
    if (key == "open_errno") {
        const int error = card_errno_parse(value);
        if (error < 0)
            return -1;
        state.open_errno = error;
        return 0;
    }
    if (key == "fail" || key == "unfail")
        return apply_fault(state, words);
    return 1;
}

// The name at an index of a table; "?" for an index a damaged file could hold.
template <size_t N>
const char *name_in(const char *const (&names)[N], int index)
{
    return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "?";
}

// Fills a fresh state file with the default card; for sim_shared_map.
void fill_defaults(void *file)
{
    static_cast<CardFile *>(file)->state = card_state_defaults();
}

// The mapping card_state_update keeps between calls: one path at a time,
// which is what a test or a benchmark changes over and over.
struct KeptMapping {
    std::mutex lock;            // callers may be threads of one process
    std::string path;           // "" when nothing is kept
    dev_t device = 0;           // the file mapped, to notice a file made anew at the path
    ino_t inode = 0;            // (with device)
    CardState *state = nullptr; // the mapping, nullptr when nothing is kept
    int fd = -1;                // the file, for the bell
};
KeptMapping kept;

// The kept mapping of a path, mapped anew when the path is another or now
// names another file (made when missing). Called with kept.lock held.
CardState *kept_mapping(const std::string &path)
{
    struct stat st;
    const bool same_file = stat(path.c_str(), &st) == 0 && st.st_dev == kept.device && st.st_ino == kept.inode;
    if (kept.state != nullptr && path == kept.path && same_file)
        return kept.state;
    card_state_unmap(kept.state, kept.fd);
    kept.state = nullptr;
    kept.fd = -1;
    kept.path.clear();
    CardState *state = card_state_map(path, true, &kept.fd);
    if (state == nullptr || fstat(kept.fd, &st) < 0) {
        const int error = errno;
        card_state_unmap(state, kept.fd);
        kept.fd = -1;
        errno = error;
        return nullptr;
    }
    kept.path = path;
    kept.device = st.st_dev;
    kept.inode = st.st_ino;
    kept.state = state;
    return state;
}

}  // namespace

const char *card_level_key(int level)
{
    return level_keys[level];
}

CardState card_state_defaults()
{
    CardState state;
    memset(&state, 0, sizeof state);
    state.levels[CARD_PCM] = {1, 0, 255, 128, 128};
    state.levels[CARD_MIC] = {1, 0, 31, 0, 0};
    state.levels[CARD_LINE] = {1, 0, 31, 0, 0};
    state.levels[CARD_CAPTURE] = {0, 0, 63, 0, 0};
    state.input_volumes = 1;
    state.selector = SELECTOR_CAPTURE_SOURCE;
    state.source = CARD_MIC;
    state.capture[CARD_MIC] = 1;
    return state;
}

int card_state_apply(CardState &state, const std::string &line)
{
    const std::vector<std::string> words = split_words(line);
    if (words.empty())
        return 0;
    CardState changed = state;
    const int result = apply_words(changed, words);
    if (result == 0)
        state = changed;
    return result;
}

std::string card_state_format(const CardState &state)
{
    std::ostringstream out;
    for (int i = 0; i < CARD_LEVELS; i++) {
        const CardLevel &level = state.levels[i];
        if (level.present)
            out << level_keys[i] << "_range " << level.min << ' ' << level.max << '\n'
                << level_keys[i] << ' ' << level.left << ' ' << level.right << '\n';
        else
            out << level_keys[i] << "_range none\n";
    }
    out << "input_volumes " << state.input_volumes << '\n'
        << "selector " << name_in(selector_names, state.selector) << '\n'
        << "source " << name_in(level_keys, state.source) << '\n'
        << "mic_switch " << state.capture[CARD_MIC] << '\n'
        << "line_switch " << state.capture[CARD_LINE] << '\n'
        << "open_errno " << (state.open_errno ? card_errno_name(state.open_errno) : "none") << '\n';
    for (int slot = 0; slot < CARD_FAULTS; slot++)
        if (state.faults[slot] != 0)
            out << "fail "
                << (slot == CARD_FAULT_EVENTS ? std::string("events")
                                              : (slot % 2 ? "write_" : "read_") + std::string(operation_keys[slot / 2]))
                << ' ' << card_errno_name(state.faults[slot]) << '\n';
    return out.str();
}

std::string card_state_value(const CardState &state, const std::string &key)
{
    std::istringstream in(card_state_format(state));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size() + 1, key + " ") == 0)
            return line.substr(key.size() + 1);
    return "";
}

int card_state_load(const std::string &path, CardState &state)
{
    state = card_state_defaults();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    CardFile file;
    const ssize_t got = pread(fd, &file, sizeof file, 0);
    const int error = errno;
    close(fd);
    if (got == 0)
        return 0;  // made just now, not yet filled: the default card
    if (got != static_cast<ssize_t>(sizeof file) || file.magic != CARD_MAGIC) {
        errno = got < 0 ? error : EINVAL;
        return -1;
    }
    state = file.state;
    return 0;
}

int card_state_update(const std::string &path, void (*change)(CardState &, void *), void *data)
{
    std::lock_guard<std::mutex> hold(kept.lock);
    CardState *shared = kept_mapping(path);
    if (shared == nullptr)
        return -1;
    CardState before, after;
    card_state_snapshot(*shared, before);
    after = before;
    change(after, data);
    bool changed = false;
    int *words = card_words(*shared);
    // In field order, so that a range is in place before the values clamped into it.
    for (size_t i = 0; i < CARD_WORDS; i++)
        if (card_words(after)[i] != card_words(before)[i]) {
            card_state_put(words[i], card_words(after)[i]);
            changed = true;
        }
    if (changed)
        card_state_ring(kept.fd);
    return 0;
}

int card_state_set(const std::string &path, const std::string &line)
{
    struct Change {
        const std::string &line;
        int result;
    } change = {line, 0};
    auto apply = [](CardState &state, void *data) {
        auto *change = static_cast<Change *>(data);
        change->result = card_state_apply(state, change->line);
    };
    if (card_state_update(path, apply, &change) < 0)
        return -1;
    if (change.result != 0) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

CardState *card_state_map(const std::string &path, bool create, int *fd)
{
    *fd = -1;
    void *file = sim_shared_map(path.c_str(), create, sizeof(CardFile), CARD_MAGIC, fill_defaults, fd);
    return file != nullptr ? &static_cast<CardFile *>(file)->state : nullptr;
}

void card_state_unmap(CardState *shared, int fd)
{
    if (shared != nullptr)
        sim_shared_unmap(reinterpret_cast<char *>(shared) - offsetof(CardFile, state), sizeof(CardFile));
    if (fd >= 0)
        close(fd);
}

// The bell is the state file's own time stamps: futimens on the writer's
// descriptor is one system call that changes nothing anybody reads, and it
// raises IN_ATTRIB on the file for every inotify watch on it, in every
// process. Stores through the mapping raise no inotify event at all, so
// without it nobody would hear a change; a separate bell file would have to
// be made, found and removed beside every state file, for the same effect.
void card_state_ring(int fd)
{
    futimens(fd, nullptr);
}

unsigned card_state_bell_mask()
{
    return IN_ATTRIB;
}

void card_state_snapshot(const CardState &shared, CardState &copy)
{
    const int *from = card_words(const_cast<CardState &>(shared));
    int *to = card_words(copy);
    for (size_t i = 0; i < CARD_WORDS; i++)
        to[i] = card_state_get(from[i]);
}

int card_fault_slot(const std::string &operation)
{
    if (operation == "events")
        return CARD_FAULT_EVENTS;
    const bool write = operation.compare(0, 6, "write_") == 0;
    if (!write && operation.compare(0, 5, "read_") != 0)
        return -1;
    const std::string key = operation.substr(write ? 6 : 5);
    for (int i = 0; i < CARD_OPERATIONS; i++)
        if (key == operation_keys[i])
            return card_fault_slot(i, write);
    return -1;
}

int card_errno_parse(const std::string &text)
{
    if (text == "none" || text == "0")
        return 0;
    for (const ErrnoName &entry : errno_names)
        if (text == entry.name)
            return entry.error;
    long number;
    if (parse_int(text, number) && number > 0 && number < 4096)
        return static_cast<int>(number);
    return -1;
}

std::string card_errno_name(int error)
{
    for (const ErrnoName &entry : errno_names)
        if (entry.error == error)
            return entry.name;
    return std::to_string(error);
}
