/*
 * Keeps the state of a simulated OSS mixer in a shared file and turns it into text and back. Text
 * changes go through sim_state_apply, which parses a value according to its key, while
 * sim_state_format prints the state in the same key and value form, and sim_state_value looks
 * values up in that print. Processes share the state as a mapping behind a magic word, and it is
 * copied in and out one int at a time. Injected failures sit in an array indexed by request slot,
 * and the slot functions translate between names, mixer numbers and slots.
 */
#include "sim_state.h"

#include "shared_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/soundcard.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace {

// Needs a new number when the meaning of the fields changes but their total size does not, since
// the size check alone would then accept an older file.
constexpr unsigned SIM_MAGIC = 0x4e4d5332;  // "NMS2": a state file of this layout
// Counts the terminating NUL, so the longest value has 255 characters.
constexpr size_t SIM_VALUE_MAX = 256;       // longest value text taken

// The state file: a magic word, then the state.
struct sim_file {
    // Has to stay the first member: the shared file code stamps and checks the word at the very
    // start of the file.
    unsigned magic;   // SIM_MAGIC once the state below is in place
    sim_state state;  // what the device holds
};

// Snapshots, changes and stores walk the state by this count, so a new field has to be an int or
// an array of ints.
constexpr size_t SIM_WORDS = sizeof(sim_state) / sizeof(int);
static_assert(std::is_standard_layout_v<sim_state> && sizeof(sim_state) == SIM_WORDS * sizeof(int),
              "sim_state holds ints only");

// OSS channel names, as in the SOUND_MIXER_<NAME> constants, by channel number.
constexpr const char *sim_channel_names[SOUND_MIXER_NRDEVICES] = {
    "VOLUME", "BASS", "TREBLE", "SYNTH", "PCM", "SPEAKER", "LINE", "MIC", "CD",
    "IMIX", "ALTPCM", "RECLEV", "IGAIN", "OGAIN", "LINE1", "LINE2", "LINE3",
    "DIGITAL1", "DIGITAL2", "DIGITAL3", "PHONEIN", "PHONEOUT", "VIDEO", "RADIO", "MONITOR"};

// The special mixer numbers, objects SOUND_MIXER_NRDEVICES and up.
struct sim_special {
    unsigned nr;       // SOUND_MIXER_* number
    const char *name;  // its name without SOUND_MIXER_
};
// The order fixes the slot numbers: entry i is object SOUND_MIXER_NRDEVICES + i. Moving an entry
// would make faults already in a state file belong to another request.
constexpr sim_special sim_specials[SIM_OBJECTS - SOUND_MIXER_NRDEVICES] = {
    {SOUND_MIXER_RECSRC, "RECSRC"}, {SOUND_MIXER_DEVMASK, "DEVMASK"}, {SOUND_MIXER_RECMASK, "RECMASK"},
    {SOUND_MIXER_CAPS, "CAPS"},     {SOUND_MIXER_STEREODEVS, "STEREODEVS"},
    {SOUND_MIXER_OUTSRC, "OUTSRC"}, {SOUND_MIXER_OUTMASK, "OUTMASK"}};

// The name of a mixer object (channel or special number).
const char *sim_object_name(int object)
{
    return object < SOUND_MIXER_NRDEVICES ? sim_channel_names[object]
                                          : sim_specials[object - SOUND_MIXER_NRDEVICES].name;
}

// The fields of a state as one array of ints (asserted above).
int *sim_words(sim_state &state)
{
    return reinterpret_cast<int *>(&state);
}

// Parses a whole string as a number (decimal, 0x hex or 0 octal).
bool sim_number_parse(const char *text, long &value)
{
    // strtol reads an empty string as 0 without an error, so it has to be refused here.
    if (*text == '\0')
        return false;
    char *end;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise make a
    // good number fail.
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
    // Masks with bit 31 set become negative ints with the same bits; sim_state_format casts back
    // to unsigned to print them.
    mask = static_cast<int>(static_cast<unsigned int>(value));
    return 0;
}

// Applies "REQUEST ERRNO": that request fails from now on.
int sim_fault_add(sim_state &state, char *value)
{
    char *rest;
    // strtok_r cuts the text up in place, so value has to be a writable copy, which
    // sim_state_apply provides. Exactly two words are taken; a third is an error.
    char *request = strtok_r(value, " \t", &rest);
    char *error_text = strtok_r(nullptr, " \t", &rest);
    if (request == nullptr || error_text == nullptr || strtok_r(nullptr, " \t", &rest) != nullptr)
        return -1;
    int slot = sim_request_slot(request);
    int error = sim_errno_parse(error_text);
    if (slot < 0 || error == 0)
        return -1;
    // A slot holds one errno, so a second fault for the same request replaces the first.
    // "WRITE_PCM EIO" sets faults[9] to EIO.
    state.faults[slot] = error;
    return 0;
}

// Applies "REQUEST": that request no longer fails.
int sim_fault_remove(sim_state &state, const char *request)
{
    int slot = sim_request_slot(request);
    if (slot < 0)
        return -1;
    state.faults[slot] = 0;
    return 0;
}

// Applies an open_errno value: an errno, or "0"/"none" for a device that opens.
int sim_open_errno_apply(sim_state &state, const char *value)
{
    // The zero forms are matched first because sim_errno_parse returns 0 for text it rejects, and
    // the two cases could not be told apart afterwards.
    const bool opens = strcmp(value, "none") == 0 || strcmp(value, "0") == 0;
    const int error = opens ? 0 : sim_errno_parse(value);
    if (!opens && error == 0)
        return -1;
    state.open_errno = error;
    return 0;
}

// Applies a recsrc_writes value: "taken" (stored, as the device mask
// allows) or "ignored" (answered as done, and nothing changes).
int sim_recsrc_writes_apply(sim_state &state, const char *value)
{
    const bool ignored = strcmp(value, "ignored") == 0;
    if (!ignored && strcmp(value, "taken") != 0)
        return -1;
    state.recsrc_ignored = ignored ? 1 : 0;
    return 0;
}

// Fills a fresh state file with the default mixer; for sim_shared_map.
void sim_file_fill(void *file)
{
    sim_state_defaults(static_cast<sim_file *>(file)->state);
}

}  // namespace

// PCM, LINE and MIC are channels 4, 6 and 7, which gives devmask 0xd0, recmask 0xc0 and recsrc
// 0x80. The pcm word 0x3232 is 50 on both sides; mic and line start at 0, with no faults and a
// device that opens.
void sim_state_defaults(sim_state &state)
{
    memset(&state, 0, sizeof state);
    state.devmask = SOUND_MASK_PCM | SOUND_MASK_LINE | SOUND_MASK_MIC;
    state.recmask = SOUND_MASK_LINE | SOUND_MASK_MIC;
    state.recsrc = SOUND_MASK_MIC;
    state.pcm = 0x3232;
}

// Returns 0 when applied, -1 for a bad value and 1 for an unknown key. An overlong value gives -1
// before the key is looked at.
int sim_state_apply(sim_state &state, const char *key, const char *value)
{
    char copy[SIM_VALUE_MAX];
    if (strlen(value) >= sizeof copy)
        return -1;
    strcpy(copy, value);
    // The parsers work on a copy that replaces the state only on success, so a rejected value
    // changes nothing.
    sim_state changed = state;
    int result = 1;
    if (strcmp(key, "devmask") == 0)
        result = sim_mask_parse(copy, changed.devmask);
    else if (strcmp(key, "recmask") == 0)
        result = sim_mask_parse(copy, changed.recmask);
    else if (strcmp(key, "recsrc") == 0)
        result = sim_mask_parse(copy, changed.recsrc);
    else if (strcmp(key, "pcm") == 0)
        result = sim_level_parse(copy, changed.pcm);
    else if (strcmp(key, "mic") == 0)
        result = sim_level_parse(copy, changed.mic);
    else if (strcmp(key, "line") == 0)
        result = sim_level_parse(copy, changed.line);
    else if (strcmp(key, "open_errno") == 0)
        result = sim_open_errno_apply(changed, copy);
    else if (strcmp(key, "recsrc_writes") == 0)
        result = sim_recsrc_writes_apply(changed, copy);
    else if (strcmp(key, "fail") == 0)
        result = sim_fault_add(changed, copy);
    else if (strcmp(key, "unfail") == 0)
        result = sim_fault_remove(changed, copy);
    if (result == 0)
        state = changed;
    return result;
}

// Splits a line into its first word and the rest, which stays whole: "fail WRITE_PCM EIO" gives
// the key "fail" and the value "WRITE_PCM EIO". The line needs no terminator, only its first 255
// bytes are used, and a blank one gives -1.
int sim_state_apply_line(sim_state &state, const char *line, size_t len)
{
    char copy[SIM_VALUE_MAX];
    len = len < sizeof copy ? len : sizeof copy - 1;
    memcpy(copy, line, len);
    copy[len] = '\0';
    // Trailing blanks or a carriage return would make the value parsers fail, since they match the
    // whole text.
    while (len > 0 && strchr(" \t\r", copy[len - 1]) != nullptr)
        copy[--len] = '\0';
    char *value;
    char *key = strtok_r(copy, " \t", &value);
    if (key == nullptr)
        return -1;
    value += strspn(value, " \t");
    return sim_state_apply(state, key, value);
}

// Prints open_errno, recsrc_writes and faults only when they are set. The buffer needs room for at
// least the terminating NUL.
size_t sim_state_format(const sim_state &state, char *buf, size_t size)
{
    char number[16], request[SIM_REQUEST_NAME_MAX];
    int len = snprintf(buf, size,
                       "# simulated OSS mixer\n"
                       "devmask 0x%02x\nrecmask 0x%02x\nrecsrc 0x%02x\n"
                       "pcm 0x%04x\nmic 0x%04x\nline 0x%04x\n",
                       static_cast<unsigned>(state.devmask), static_cast<unsigned>(state.recmask),
                       static_cast<unsigned>(state.recsrc), static_cast<unsigned>(state.pcm),
                       static_cast<unsigned>(state.mic), static_cast<unsigned>(state.line));
    // snprintf returns the length the full text needs, so used can pass size. Each later append
    // checks for that first, and the return value is then cut to what the buffer holds.
    size_t used = len < 0 ? 0 : static_cast<size_t>(len);
    if (state.open_errno != 0 && used < size)
        used += static_cast<size_t>(snprintf(buf + used, size - used, "open_errno %s\n",
                                             sim_errno_name(state.open_errno, number, sizeof number)));
    if (state.recsrc_ignored != 0 && used < size)
        used += static_cast<size_t>(snprintf(buf + used, size - used, "recsrc_writes ignored\n"));
    for (int slot = 0; slot < SIM_REQUESTS && used < size; slot++) {
        if (state.faults[slot] == 0)
            continue;
        sim_request_name(slot, request);
        used += static_cast<size_t>(snprintf(buf + used, size - used, "fail %s %s\n", request,
                                             sim_errno_name(state.faults[slot], number, sizeof number)));
    }
    return used < size ? used : size - 1;
}

// Finds the value by printing the state and searching its lines, so a key that sim_state_format
// leaves out, such as open_errno at 0, gives -1. For "fail" only the first fault is found.
int sim_state_value(const sim_state &state, const char *key, char *buf, size_t size)
{
    char text[4096];
    size_t len = sim_state_format(state, text, sizeof text);
    size_t key_len = strlen(key);
    for (const char *line = text; line < text + len;) {
        const char *line_end = strchr(line, '\n');
        // The blank after the key keeps "recsrc" from matching the "recsrc_writes" line.
        if (static_cast<size_t>(line_end - line) > key_len && strncmp(line, key, key_len) == 0 &&
            line[key_len] == ' ') {
            snprintf(buf, size, "%.*s", static_cast<int>(line_end - line - key_len - 1), line + key_len + 1);
            return 0;
        }
        line = line_end + 1;
    }
    return -1;
}

// Hands out a pointer just past the magic word, so it has to be released with sim_state_unmap,
// which steps back to the start of the mapping.
sim_state *sim_state_map(const char *path, bool create)
{
    void *file = sim_shared_map(path, create, sizeof(sim_file), SIM_MAGIC, sim_file_fill, nullptr);
    return file != nullptr ? &static_cast<sim_file *>(file)->state : nullptr;
}

void sim_state_unmap(sim_state *shared)
{
    if (shared != nullptr)
        sim_shared_unmap(reinterpret_cast<char *>(shared) - offsetof(sim_file, state), sizeof(sim_file));
}

// Copies word by word, not all at one moment: a change made by another process meanwhile may show
// in some fields and not in others.
void sim_state_snapshot(const sim_state &shared, sim_state &copy)
{
    const int *from = sim_words(const_cast<sim_state &>(shared));
    int *to = sim_words(copy);
    for (size_t i = 0; i < SIM_WORDS; i++)
        to[i] = sim_state_get(from[i]);
}

int sim_state_change(sim_state &shared, const char *key, const char *value)
{
    sim_state before, after;
    sim_state_snapshot(shared, before);
    after = before;
    int result = sim_state_apply(after, key, value);
    int *words = sim_words(shared);
    // Writes only the words that differ from the snapshot, so changes other processes make to
    // other fields meanwhile survive. Setting pcm stores the pcm word alone.
    for (size_t i = 0; result == 0 && i < SIM_WORDS; i++)
        if (sim_words(after)[i] != sim_words(before)[i])
            sim_state_put(words[i], sim_words(after)[i]);
    return result;
}

// On failure the state is left at the defaults, because the file is read into a separate buffer
// first.
int sim_state_load(const char *path, sim_state &state)
{
    sim_state_defaults(state);  // a missing or not yet filled file is the default mixer
    sim_file file;
    const int read = sim_shared_read(path, &file, sizeof file, SIM_MAGIC);
    if (read > 0)
        state = file.state;
    return read < 0 ? -1 : 0;
}

// Overwrites every field, including those another process has just changed; sim_state_change
// writes only what differs.
int sim_state_store(const char *path, const sim_state &state)
{
    sim_state *shared = sim_state_map(path, true);
    if (shared == nullptr)
        return -1;
    const int *from = sim_words(const_cast<sim_state &>(state));
    int *to = sim_words(*shared);
    for (size_t i = 0; i < SIM_WORDS; i++)
        sim_state_put(to[i], from[i]);
    sim_state_unmap(shared);
    return 0;
}

// A slot is twice the object number, plus one for a write: READ_PCM is 8, WRITE_PCM is 9, and
// WRITE_RECSRC, object 25, is 51. Names match in exact case.
int sim_request_slot(const char *name)
{
    bool write = strncmp(name, "WRITE_", 6) == 0;
    if (!write && strncmp(name, "READ_", 5) != 0)
        return -1;
    const char *object = name + (write ? 6 : 5);
    for (int i = 0; i < SIM_OBJECTS; i++)
        if (strcmp(object, sim_object_name(i)) == 0)
            return 2 * i + write;
    return -1;
}

// Channel numbers serve as object numbers directly, but the special numbers lie far above them and
// have to be found in the table. An unlisted number gives -1.
int sim_request_slot(unsigned nr, bool write)
{
    if (nr < SOUND_MIXER_NRDEVICES)
        return 2 * static_cast<int>(nr) + write;
    for (int i = 0; i < SIM_OBJECTS - SOUND_MIXER_NRDEVICES; i++)
        if (sim_specials[i].nr == nr)
            return 2 * (SOUND_MIXER_NRDEVICES + i) + write;
    return -1;
}

// The reverse of the name lookup: slot 51 is odd, so a write, and 51 / 2 is object 25, RECSRC.
void sim_request_name(int slot, char (&name)[SIM_REQUEST_NAME_MAX])
{
    snprintf(name, sizeof name, "%s%s", slot % 2 != 0 ? "WRITE_" : "READ_", sim_object_name(slot / 2));
}

// Text starting with 0x is a raw word, left level in the low byte and right in the high one;
// anything else is one level for both sides, held to 0 to 100. "50" gives 50 | 50 << 8, which is
// 0x3232, and "150" gives 0x6464.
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

// Limits each side on its own: 0x3278 has left 120 and right 50, and becomes 0x3264.
int sim_level_clamp(int word)
{
    int left = word & 0xff;
    int right = (word >> 8) & 0xff;
    return (left > 100 ? 100 : left) | (right > 100 ? 100 : right) << 8;
}

// Takes a number from 1 to 4095 or a name such as "EIO"; 0 means the text is neither.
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

// The result may point into buf, so it holds only until buf is reused; sim_state_format prints
// each name before asking for the next.
const char *sim_errno_name(int error, char *buf, size_t size)
{
    const char *name = strerrorname_np(error);
    if (name != nullptr)
        return name;
    snprintf(buf, size, "%d", error);
    return buf;
}
