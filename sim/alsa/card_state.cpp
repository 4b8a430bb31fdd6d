// The simulated ALSA card's state file: defaults, parsing, formatting and
// the locked, atomic change.
#include "card_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr const char *level_keys[CARD_LEVELS] = {"pcm", "mic", "line", "capture"};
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

// The index of a level key, or -1.
int level_index(const std::string &key)
{
    for (int i = 0; i < CARD_LEVELS; i++)
        if (key == level_keys[i])
            return i;
    return -1;
}

// A whole decimal number, optionally signed; false for anything else.
bool parse_long(const std::string &text, long &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    value = strtol(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// A raw value limited to a range.
long clamp(long value, long min, long max)
{
    return value < min ? min : value > max ? max : value;
}

// "pcm_range MIN MAX" or "pcm_range none".
int apply_range(CardLevel &level, const std::vector<std::string> &words)
{
    if (words.size() == 2 && words[1] == "none") {
        level.present = false;
        return 0;
    }
    long min, max;
    if (words.size() != 3 || !parse_long(words[1], min) || !parse_long(words[2], max) || min >= max)
        return -1;
    level = {true, min, max, clamp(level.left, min, max), clamp(level.right, min, max)};
    return 0;
}

// "pcm LEFT RIGHT" or "pcm BOTH": raw values, clamped into the range.
int apply_values(CardLevel &level, const std::vector<std::string> &words)
{
    long left, right;
    if (words.size() < 2 || words.size() > 3 || !parse_long(words[1], left))
        return -1;
    right = left;
    if (words.size() == 3 && !parse_long(words[2], right))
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
            state.selector = static_cast<CardSelector>(i);
            return 0;
        }
    return -1;
}

// "fail OPERATION ERRNO" replaces an earlier fault of that operation.
int apply_fault(CardState &state, const std::vector<std::string> &words)
{
    if (words.size() != 3)
        return -1;
    const int error = card_errno_parse(words[2]);
    if (error <= 0)
        return -1;
    for (CardFault &fault : state.faults)
        if (fault.operation == words[1]) {
            fault.error = error;
            return 0;
        }
    state.faults.push_back({words[1], error});
    return 0;
}

// "unfail OPERATION".
int apply_unfail(CardState &state, const std::vector<std::string> &words)
{
    if (words.size() != 2)
        return -1;
    for (auto fault = state.faults.begin(); fault != state.faults.end(); ++fault)
        if (fault->operation == words[1]) {
            state.faults.erase(fault);
            break;
        }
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

// Writes the text to a temporary file beside the state and renames it over.
int replace_file(const std::string &path, const std::string &text)
{
    const std::string temporary = path + ".tmp." + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) < 0) {
        const int failure = written ? errno : error;
        unlink(temporary.c_str());
        errno = failure;
        return -1;
    }
    return 0;
}

}  // namespace

const char *card_level_key(int level)
{
    return level_keys[level];
}

CardState card_state_defaults()
{
    CardState state;
    state.levels[CARD_PCM] = {true, 0, 255, 128, 128};
    state.levels[CARD_MIC] = {true, 0, 31, 0, 0};
    state.levels[CARD_LINE] = {true, 0, 31, 0, 0};
    state.levels[CARD_CAPTURE] = {false, 0, 63, 0, 0};
    state.input_volumes = true;
    state.selector = SELECTOR_CAPTURE_SOURCE;
    state.source = CARD_MIC;
    state.capture[CARD_PCM] = false;
    state.capture[CARD_MIC] = true;
    state.capture[CARD_LINE] = false;
    state.open_errno = 0;
    return state;
}

int card_state_apply(CardState &state, const std::string &line)
{
    const std::vector<std::string> words = split_words(line);
    if (words.empty())
        return 0;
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
        if (value != "0" && value != "1")
            return -1;
        state.capture[level] = value == "1";
        return 0;
    }
    if (level_index(key) >= 0)
        return apply_values(state.levels[level_index(key)], words);
    if (key == "input_volumes") {
        if (value != "0" && value != "1")
            return -1;
        state.input_volumes = value == "1";
        return 0;
    }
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
    if (key == "fail")
        return apply_fault(state, words);
    if (key == "unfail")
        return apply_unfail(state, words);
    return 1;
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
        << "selector " << selector_names[state.selector] << '\n'
        << "source " << level_keys[state.source] << '\n'
        << "mic_switch " << state.capture[CARD_MIC] << '\n'
        << "line_switch " << state.capture[CARD_LINE] << '\n'
        << "open_errno " << (state.open_errno ? card_errno_name(state.open_errno) : "none") << '\n';
    for (const CardFault &fault : state.faults)
        out << "fail " << fault.operation << ' ' << card_errno_name(fault.error) << '\n';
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
    std::ifstream in(path);
    if (!in) {
        if (errno == ENOENT)
            return 0;
        return -1;
    }
    for (std::string line; std::getline(in, line);)
        card_state_apply(state, line);
    return 0;
}

int card_state_update(const std::string &path, void (*change)(CardState &, void *), void *data)
{
    const std::string lock_path = path + ".lock";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0)
        return -1;
    int result = -1;
    if (flock(lock, LOCK_EX) == 0) {
        CardState state;
        if (card_state_load(path, state) == 0) {
            const std::string before = card_state_format(state);
            change(state, data);
            const std::string after = card_state_format(state);
            result = after == before ? 0 : replace_file(path, after);
        }
    }
    const int error = errno;
    close(lock);  // releases the lock
    errno = error;
    return result;
}

int card_state_fault(const CardState &state, const std::string &operation)
{
    for (const CardFault &fault : state.faults)
        if (fault.operation == operation)
            return fault.error;
    return 0;
}

int card_errno_parse(const std::string &text)
{
    if (text == "none" || text == "0")
        return 0;
    for (const ErrnoName &entry : errno_names)
        if (text == entry.name)
            return entry.error;
    long number;
    if (parse_long(text, number) && number > 0 && number < 4096)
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
