// The simulated ALSA card's state: defaults, the text form, and the shared
// mapping of the state file with its bell.
#include "card_state.h"

#include "shared_file.h"

#include <cctype>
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

constexpr unsigned CARD_MAGIC = 0x4e414332;  // "NAC2": a card state file of this layout

// The state file: a magic word, then the state.
struct CardFile {
    unsigned magic;   // CARD_MAGIC once the state below is in place
    CardState state;  // what the card holds
};

constexpr size_t CARD_WORDS = sizeof(CardState) / sizeof(int);
static_assert(std::is_standard_layout_v<CardState> && sizeof(CardState) == CARD_WORDS * sizeof(int)
                  && CARD_NAME_SIZE % sizeof(int) == 0,
              "CardState holds ints and word-sized names only");

constexpr const char *level_keys[CARD_LEVELS] = {"pcm", "mic", "line", "capture"};
constexpr const char *operation_keys[CARD_OP_EXTRA] = {"pcm",    "mic",        "line",       "capture",
                                                       "source", "mic_switch", "line_switch"};
constexpr const char *default_names[CARD_CAPTURE] = {"PCM", "Mic", "Line"};
// The longest name PCM, Mic or Line can be given: room for " Playback Volume".
constexpr size_t LEVEL_NAME_MAX = CARD_NAME_SIZE - 1 - strlen(" Playback Volume");
constexpr const char *selector_names[] = {"capture_source", "input_source", "switches", "none"};

std::vector<std::string> split_words(const std::string &line);
int apply_words(CardState &state, const std::vector<std::string> &words);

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

// The words from first up to end joined by single blanks.
std::string join_words(const std::vector<std::string> &words, size_t first, size_t end)
{
    std::string text;
    for (size_t i = first; i < end && i < words.size(); i++)
        text += (text.empty() ? "" : " ") + words[i];
    return text;
}

// Stores a name in a fixed array, zero-filled so that equal names are equal
// words; false for an empty name or one longer than max.
bool put_name(char (&to)[CARD_NAME_SIZE], const std::string &name, size_t max = CARD_NAME_SIZE - 1)
{
    if (name.empty() || name.size() > max)
        return false;
    memset(to, 0, sizeof to);
    memcpy(to, name.data(), name.size());
    return true;
}

// "pcm_name NAME...": what PCM, Mic or Line is called.
int apply_name(CardState &state, int level, const std::vector<std::string> &words)
{
    return put_name(state.names[level], join_words(words, 1, words.size()), LEVEL_NAME_MAX) ? 0 : -1;
}

// "source_items inputs" or "source_items ITEM, ITEM...": the enumeration's items.
int apply_items(CardState &state, const std::vector<std::string> &words)
{
    char items[CARD_ITEMS][CARD_NAME_SIZE] = {};
    const std::string list = join_words(words, 1, words.size());
    if (list != "inputs") {
        std::istringstream in(list);
        int count = 0;
        for (std::string item; std::getline(in, item, ',');) {
            item = join_words(split_words(item), 0, std::string::npos);
            if (count == CARD_ITEMS || !put_name(items[count++], item))
                return -1;
        }
        if (count == 0)
            return -1;
    }
    memcpy(state.items, items, sizeof items);
    return 0;
}

// "source mic", "source line" or "source ITEM NAME": the item selected.
int apply_source(CardState &state, const std::vector<std::string> &words)
{
    const std::string name = join_words(words, 1, words.size());
    const int level = level_index(name);
    if (level == CARD_MIC || level == CARD_LINE) {
        state.source = level;
        return 0;
    }
    for (int k = 0; k < CARD_ITEMS && state.items[k][0] != '\0'; k++)
        if (name == card_name(state.items[k])) {
            state.source = card_item_source(state, k);
            return 0;
        }
    return -1;
}

// The added control of a name, or -1.
int extra_named(const CardState &state, const std::string &name)
{
    for (int k = 0; k < CARD_EXTRAS; k++)
        if (state.extras[k].level.present && name == card_name(state.extras[k].name))
            return k;
    return -1;
}

// The added control of a key, or -1.
int extra_keyed(const CardState &state, const std::string &key)
{
    for (int k = 0; k < CARD_EXTRAS; k++)
        if (state.extras[k].level.present && key == card_extra_key(card_name(state.extras[k].name)))
            return k;
    return -1;
}

// True when a key is one of the fixed controls' ("mic_switch").
bool fixed_key(const std::string &key)
{
    CardState trial = card_state_defaults();
    return apply_words(trial, {key, "0"}) != 1;
}

// "extra NAME... none": drops an added control and its faults.
int drop_extra(CardState &state, const std::string &name)
{
    const int k = extra_named(state, name);
    if (k < 0)
        return -1;
    memset(&state.extras[k], 0, sizeof state.extras[k]);
    state.faults[card_fault_slot(CARD_OP_EXTRA + k, false)] = 0;
    state.faults[card_fault_slot(CARD_OP_EXTRA + k, true)] = 0;
    return 0;
}

// "extra NAME... Volume MIN MAX", "extra NAME... Switch" or "extra NAME... none":
// adds a control, changes its range (its values clamped into it) or drops it.
int apply_extra(CardState &state, const std::vector<std::string> &words)
{
    const size_t n = words.size();
    if (n >= 3 && words[n - 1] == "none")
        return drop_extra(state, join_words(words, 1, n - 1));
    const bool is_switch = n >= 2 && words[n - 1] == "Switch";
    const size_t name_end = is_switch ? n : n - 2;
    if (n < (is_switch ? 2u : 4u) || (!is_switch && words[name_end - 1] != "Volume"))
        return -1;
    const std::string name = join_words(words, 1, name_end);
    const std::string key = card_extra_key(name);
    int k = extra_named(state, name);
    if (k < 0 && (extra_keyed(state, key) >= 0 || fixed_key(key)))
        return -1;
    for (int free = 0; k < 0 && free < CARD_EXTRAS; free++)
        if (!state.extras[free].level.present)
            k = free;
    CardExtra extra = {};
    if (k < 0 || !put_name(extra.name, name))
        return -1;
    extra.level = state.extras[k].level;
    const std::vector<std::string> range = {"", is_switch ? "0" : words[n - 2], is_switch ? "1" : words[n - 1]};
    if (apply_range(extra.level, range) < 0)
        return -1;
    if (!state.extras[k].level.present)
        extra.level.left = extra.level.right = extra.level.min;  // a new control starts at its low end
    state.extras[k] = extra;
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
    const int slot = card_fault_slot(state, words[1]);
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

// The level of a key "LEVEL_suffix" ("mic_range"), or -1.
int level_with_suffix(const std::string &key, const std::string &suffix)
{
    if (key.size() <= suffix.size() || key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    return level_index(key.substr(0, key.size() - suffix.size()));
}

// Applies a line about one fixed level control ("mic_range 0 31", "pcm_name
// Master", "line_switch 1", "pcm 40"); 1 when the key is none of those.
int apply_level_words(CardState &state, const std::vector<std::string> &words)
{
    const std::string &key = words[0];
    if (const int level = level_with_suffix(key, "_range"); level >= 0)
        return apply_range(state.levels[level], words);
    if (const int level = level_with_suffix(key, "_name"); level >= 0 && level != CARD_CAPTURE)
        return apply_name(state, level, words);
    if (const int level = level_with_suffix(key, "_switch"); level == CARD_MIC || level == CARD_LINE)
        return apply_flag(state.capture[level], words.size() == 2 ? words[1] : "");
    if (level_index(key) >= 0)
        return apply_values(state.levels[level_index(key)], words);
    return 1;
}

// Applies a line's words to the state; returns like card_state_apply.
int apply_words(CardState &state, const std::vector<std::string> &words)
{
    const std::string &key = words[0];
    const std::string value = words.size() == 2 ? words[1] : "";
    if (const int result = apply_level_words(state, words); result != 1)
        return result;
    if (key == "input_volumes")
        return apply_flag(state.input_volumes, value);
    if (key == "selector")
        return apply_selector(state, value);
    if (key == "source")
        return apply_source(state, words);
    if (key == "source_items")
        return apply_items(state, words);
    if (key == "extra")
        return apply_extra(state, words);
    if (const int k = extra_keyed(state, key); k >= 0)
        return apply_values(state.extras[k].level, words);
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

// The key of an operation in a fault's name: "pcm", "mic_boost_volume".
std::string operation_key(const CardState &state, int operation)
{
    if (operation < CARD_OP_EXTRA)
        return operation_keys[operation];
    return card_extra_key(card_name(state.extras[operation - CARD_OP_EXTRA].name));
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

std::string card_name(const char (&name)[CARD_NAME_SIZE])
{
    return std::string(name, strnlen(name, CARD_NAME_SIZE));
}

std::string card_extra_key(const std::string &name)
{
    std::string key;
    bool gap = false;
    for (const char *c = name.c_str(); *c != '\0'; c++) {
        if (!isalnum(static_cast<unsigned char>(*c))) {
            gap = !key.empty();
            continue;
        }
        if (gap)
            key += '_';
        key += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
        gap = false;
    }
    return key;
}

bool card_extra_is_switch(const std::string &name)
{
    return name.size() >= 6 && name.compare(name.size() - 6, 6, "Switch") == 0;
}

int card_item_source(const CardState &state, int k)
{
    for (int input : {CARD_MIC, CARD_LINE})
        if (card_name(state.items[k]) == card_name(state.names[input]))
            return input;
    return CARD_ITEM_SOURCE + k;
}

std::vector<int> card_source_items(const CardState &state)
{
    std::vector<int> items;
    for (int k = 0; k < CARD_ITEMS && state.items[k][0] != '\0'; k++)
        items.push_back(card_item_source(state, k));
    if (state.items[0][0] == '\0')
        for (int input : {CARD_MIC, CARD_LINE})
            if (state.levels[input].present)
                items.push_back(input);
    return items;
}

std::string card_item_name(const CardState &state, int source)
{
    if (source == CARD_MIC || source == CARD_LINE)
        return card_name(state.names[source]);
    const int k = source - CARD_ITEM_SOURCE;
    return k >= 0 && k < CARD_ITEMS ? card_name(state.items[k]) : "?";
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
    for (int level = 0; level < CARD_CAPTURE; level++)
        put_name(state.names[level], default_names[level]);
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
    for (int level = 0; level < CARD_CAPTURE; level++)
        out << level_keys[level] << "_name " << card_name(state.names[level]) << '\n';
    out << "source_items ";
    for (int k = 0; k < CARD_ITEMS && state.items[k][0] != '\0'; k++)
        out << (k ? ", " : "") << card_name(state.items[k]);
    out << (state.items[0][0] == '\0' ? "inputs\n" : "\n");
    for (const CardExtra &extra : state.extras) {
        if (!extra.level.present)
            continue;
        const std::string name = card_name(extra.name);
        out << "extra " << name;
        if (!card_extra_is_switch(name))
            out << ' ' << extra.level.min << ' ' << extra.level.max;
        out << '\n' << card_extra_key(name) << ' ' << extra.level.left << ' ' << extra.level.right << '\n';
    }
    out << "input_volumes " << state.input_volumes << '\n'
        << "selector " << name_in(selector_names, state.selector) << '\n'
        << "source "
        << (state.source == CARD_MIC || state.source == CARD_LINE ? level_keys[state.source]
                                                                  : card_item_name(state, state.source))
        << '\n'
        << "mic_switch " << state.capture[CARD_MIC] << '\n'
        << "line_switch " << state.capture[CARD_LINE] << '\n'
        << "open_errno " << (state.open_errno ? card_errno_name(state.open_errno) : "none") << '\n';
    for (int slot = 0; slot < CARD_FAULTS; slot++)
        if (state.faults[slot] != 0)
            out << "fail "
                << (slot == CARD_FAULT_EVENTS ? std::string("events")
                                              : (slot % 2 ? "write_" : "read_") + operation_key(state, slot / 2))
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
    state = card_state_defaults();  // a missing or not yet filled file is the default card
    CardFile file;
    const int read = sim_shared_read(path.c_str(), &file, sizeof file, CARD_MAGIC);
    if (read > 0)
        state = file.state;
    return read < 0 ? -1 : 0;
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

int card_fault_slot(const CardState &state, const std::string &operation)
{
    if (operation == "events")
        return CARD_FAULT_EVENTS;
    const bool write = operation.compare(0, 6, "write_") == 0;
    if (!write && operation.compare(0, 5, "read_") != 0)
        return -1;
    const std::string key = operation.substr(write ? 6 : 5);
    for (int i = 0; i < CARD_OP_EXTRA; i++)
        if (key == operation_keys[i])
            return card_fault_slot(i, write);
    const int k = extra_keyed(state, key);
    return k < 0 ? -1 : card_fault_slot(CARD_OP_EXTRA + k, write);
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
