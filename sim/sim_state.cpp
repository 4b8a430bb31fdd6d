#include "sim_state.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/soundcard.h>
#include <unistd.h>

namespace {

constexpr size_t SIM_FILE_MAX = 8192;  // the state file is far smaller; more is ignored
constexpr size_t SIM_LINE_MAX = 256;   // a longer line is cut there

// Whether a character may appear in a request name.
bool sim_request_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Parses a whole string as a number (decimal, 0x hex or 0 octal).
bool sim_number_parse(const char *text, long &value)
{
    if (*text == '\0')
        return false;
    char *end;
    errno = 0;
    value = strtol(text, &end, 0);
    return errno == 0 && *end == '\0';
}

// Parses a channel mask: any number that fits the 32 mask bits.
int sim_mask_parse(const char *text, int &mask)
{
    long value;
    if (!sim_number_parse(text, value) || value < 0 || value > 0xffffffffL)
        return -1;
    mask = static_cast<int>(static_cast<unsigned int>(value));
    return 0;
}

// The slot of a request in the fault list, or -1.
int sim_fault_find(const sim_state &state, const char *request)
{
    for (int i = 0; i < state.nfaults; i++)
        if (strcmp(state.faults[i].request, request) == 0)
            return i;
    return -1;
}

// Whether a word is a plausible request name, one that fits a fault slot.
bool sim_request_name_valid(const char *name)
{
    size_t len = strlen(name);
    if (len == 0 || len >= SIM_REQUEST_NAME_MAX)
        return false;
    for (size_t i = 0; i < len; i++)
        if (!sim_request_char(name[i]))
            return false;
    return true;
}

// Applies "REQUEST ERRNONAME": that request fails from now on.
int sim_fault_add(sim_state &state, char *value)
{
    char *request = strtok_r(value, " \t", &value);
    char *error_text = strtok_r(nullptr, " \t", &value);
    if (request == nullptr || error_text == nullptr || strtok_r(nullptr, " \t", &value) != nullptr)
        return -1;
    int error = sim_errno_parse(error_text);
    if (error == 0 || !sim_request_name_valid(request))
        return -1;
    int slot = sim_fault_find(state, request);
    if (slot < 0) {
        if (state.nfaults == SIM_MAX_FAULTS)
            return -1;
        slot = state.nfaults++;
        strcpy(state.faults[slot].request, request);
    }
    state.faults[slot].error = error;
    return 0;
}

// Applies "REQUEST": that request no longer fails (absent is fine).
int sim_fault_remove(sim_state &state, const char *request)
{
    if (!sim_request_name_valid(request))
        return -1;
    int slot = sim_fault_find(state, request);
    if (slot < 0)
        return 0;
    state.faults[slot] = state.faults[--state.nfaults];
    return 0;
}

// Applies a value to one of the level words.
int sim_level_apply(int &word, const char *value)
{
    return sim_level_parse(value, word);
}

// Applies an open_errno value: an errno, or "0"/"none" for a device that opens.
int sim_open_errno_apply(sim_state &state, const char *value)
{
    if (strcmp(value, "none") == 0 || strcmp(value, "0") == 0) {
        state.open_errno = 0;
        return 0;
    }
    int error = sim_errno_parse(value);
    if (error == 0)
        return -1;
    state.open_errno = error;
    return 0;
}

// Cuts trailing blanks off a string in place.
void sim_trim_end(char *text)
{
    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\r'))
        text[--len] = '\0';
}

// Writes all of a buffer to a descriptor.
int sim_write_all(int fd, const char *buf, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Reads up to size bytes of a regular file into buf; returns the count or -1.
ssize_t sim_read_all(int fd, char *buf, size_t size)
{
    size_t got = 0;
    while (got < size) {
        size_t wanted = size - got;
        ssize_t n = read(fd, buf + got, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        got += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < wanted)
            break;  // a regular file reads short only at its end: saves a read per request
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

void sim_state_defaults(sim_state &state)
{
    memset(&state, 0, sizeof state);
    state.devmask = SOUND_MASK_PCM | SOUND_MASK_LINE | SOUND_MASK_MIC;
    state.recmask = SOUND_MASK_LINE | SOUND_MASK_MIC;
    state.recsrc = SOUND_MASK_MIC;
    state.pcm = 0x3232;
}

int sim_state_apply(sim_state &state, const char *key, const char *value)
{
    char copy[SIM_LINE_MAX];
    if (strlen(value) >= sizeof copy)
        return -1;
    strcpy(copy, value);
    if (strcmp(key, "devmask") == 0)
        return sim_mask_parse(copy, state.devmask);
    if (strcmp(key, "recmask") == 0)
        return sim_mask_parse(copy, state.recmask);
    if (strcmp(key, "recsrc") == 0)
        return sim_mask_parse(copy, state.recsrc);
    if (strcmp(key, "pcm") == 0)
        return sim_level_apply(state.pcm, copy);
    if (strcmp(key, "mic") == 0)
        return sim_level_apply(state.mic, copy);
    if (strcmp(key, "line") == 0)
        return sim_level_apply(state.line, copy);
    if (strcmp(key, "open_errno") == 0)
        return sim_open_errno_apply(state, copy);
    if (strcmp(key, "fail") == 0)
        return sim_fault_add(state, copy);
    if (strcmp(key, "unfail") == 0)
        return sim_fault_remove(state, copy);
    return 1;
}

int sim_state_apply_line(sim_state &state, const char *line, size_t len)
{
    char copy[SIM_LINE_MAX];
    len = len < sizeof copy ? len : sizeof copy - 1;
    memcpy(copy, line, len);
    copy[len] = '\0';
    char *comment = strchr(copy, '#');
    if (comment != nullptr)
        *comment = '\0';
    sim_trim_end(copy);
    char *rest = copy;
    char *key = strtok_r(copy, " \t", &rest);
    if (key == nullptr)
        return 0;  // blank or comment line
    while (*rest == ' ' || *rest == '\t')
        rest++;
    return sim_state_apply(state, key, rest);
}

int sim_state_fault(const sim_state &state, const char *request)
{
    int slot = sim_fault_find(state, request);
    return slot < 0 ? 0 : state.faults[slot].error;
}

int sim_state_load(const char *path, sim_state &state)
{
    sim_state_defaults(state);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    int result = sim_state_read(fd, state);
    int saved = errno;
    close(fd);
    errno = saved;
    return result;
}

int sim_state_read(int fd, sim_state &state)
{
    sim_state_defaults(state);
    char buf[SIM_FILE_MAX];
    ssize_t len = sim_read_all(fd, buf, sizeof buf);
    if (len < 0)
        return -1;
    const char *line = buf;
    const char *end = buf + len;
    while (line < end) {
        const char *newline = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        const char *line_end = newline != nullptr ? newline : end;
        sim_state_apply_line(state, line, static_cast<size_t>(line_end - line));
        line = line_end + 1;
    }
    return 0;
}

size_t sim_state_format(const sim_state &state, char *buf, size_t size)
{
    char name[16];
    int len = snprintf(buf, size,
                       "# simulated OSS mixer\n"
                       "devmask 0x%02x\nrecmask 0x%02x\nrecsrc 0x%02x\n"
                       "pcm 0x%04x\nmic 0x%04x\nline 0x%04x\n",
                       static_cast<unsigned>(state.devmask), static_cast<unsigned>(state.recmask),
                       static_cast<unsigned>(state.recsrc), static_cast<unsigned>(state.pcm),
                       static_cast<unsigned>(state.mic), static_cast<unsigned>(state.line));
    size_t used = len < 0 ? 0 : static_cast<size_t>(len);
    if (state.open_errno != 0 && used < size)
        used += static_cast<size_t>(snprintf(buf + used, size - used, "open_errno %s\n",
                                             sim_errno_name(state.open_errno, name, sizeof name)));
    for (int i = 0; i < state.nfaults && used < size; i++)
        used += static_cast<size_t>(snprintf(buf + used, size - used, "fail %s %s\n",
                                             state.faults[i].request,
                                             sim_errno_name(state.faults[i].error, name, sizeof name)));
    return used < size ? used : size - 1;
}

int sim_state_store(const char *path, const sim_state &state)
{
    const int fd = sim_state_replace(path, state);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int sim_state_replace(const char *path, const sim_state &state)
{
    char temp[PATH_MAX];
    if (snprintf(temp, sizeof temp, "%s.tmp.%d", path, static_cast<int>(getpid())) >= static_cast<int>(sizeof temp)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char text[SIM_FILE_MAX];
    size_t len = sim_state_format(state, text, sizeof text);
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    // On the local file systems the state lives on, a write that went
    // through is on the file; close reports nothing more, so it may come
    // after the rename.
    if (sim_write_all(fd, text, len) < 0 || rename(temp, path) < 0) {
        int saved = errno;
        close(fd);
        unlink(temp);
        errno = saved;
        return -1;
    }
    return fd;
}

int sim_state_lock(const char *path)
{
    char lock_path[PATH_MAX];
    if (snprintf(lock_path, sizeof lock_path, "%s.lock", path) >= static_cast<int>(sizeof lock_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) < 0) {
        if (errno != EINTR) {
            int saved = errno;
            close(fd);
            errno = saved;
            return -1;
        }
    }
    return fd;
}

void sim_state_unlock(int lock_fd)
{
    if (lock_fd >= 0)
        close(lock_fd);  // closing the only descriptor drops the flock
}

int sim_state_value(const sim_state &state, const char *key, char *buf, size_t size)
{
    char text[SIM_FILE_MAX];
    size_t len = sim_state_format(state, text, sizeof text);
    size_t key_len = strlen(key);
    for (const char *line = text; line < text + len;) {
        const char *newline = strchr(line, '\n');
        const char *line_end = newline != nullptr ? newline : text + len;
        if (static_cast<size_t>(line_end - line) > key_len && strncmp(line, key, key_len) == 0 &&
            line[key_len] == ' ') {
            snprintf(buf, size, "%.*s", static_cast<int>(line_end - line - key_len - 1), line + key_len + 1);
            return 0;
        }
        line = line_end + 1;
    }
    return -1;
}

int sim_level_parse(const char *text, int &word)
{
    long value;
    if (!sim_number_parse(text, value))
        return -1;
    bool is_word = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if (is_word) {
        if (value < 0 || value > 0xffff)
            return -1;
        word = sim_level_clamp(static_cast<int>(value));
        return 0;
    }
    int level = value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
    word = level | level << 8;
    return 0;
}

int sim_level_clamp(int word)
{
    int left = word & 0xff;
    int right = (word >> 8) & 0xff;
    return (left > 100 ? 100 : left) | (right > 100 ? 100 : right) << 8;
}

int sim_errno_parse(const char *text)
{
    long value;
    if (sim_number_parse(text, value))
        return value > 0 && value < 4096 ? static_cast<int>(value) : 0;
    for (int error = 1; error < 256; error++) {  // Linux errnos end well below 256
        const char *name = strerrorname_np(error);
        if (name != nullptr && strcmp(name, text) == 0)
            return error;
    }
    return 0;
}

const char *sim_errno_name(int error, char *buf, size_t size)
{
    const char *name = strerrorname_np(error);
    if (name != nullptr)
        return name;
    snprintf(buf, size, "%d", error);
    return buf;
}
