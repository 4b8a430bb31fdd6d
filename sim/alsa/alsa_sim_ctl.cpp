// alsa_sim_ctl: reads and changes the simulated ALSA card's state from
// outside, the way a test or the demo needs it: a change stores the fields
// it changes in the shared state file and rings the card's bell.
//
//   alsa_sim_ctl STATE show
//   alsa_sim_ctl STATE get KEY
//   alsa_sim_ctl STATE set KEY VALUE...
//   alsa_sim_ctl STATE fail OPERATION ERRNO
//   alsa_sim_ctl STATE unfail OPERATION
//
// Exit status: 0 done, 1 the file could not be read or written, 2 bad usage
// or a value the card cannot take.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "card_state.h"

namespace {

// The line the change applies, and whether it could.
struct Change {
    std::string line;  // a state file line: "pcm 40", "fail write_pcm EIO"
    int result;        // out: what card_state_apply said
};

// Applies the change's line to the state, noting whether it could.
void apply_change(CardState &state, void *data)
{
    auto *change = static_cast<Change *>(data);
    change->result = card_state_apply(state, change->line);
}

// Says how to call the program; status 2.
int usage()
{
    fputs("usage: alsa_sim_ctl STATE show | get KEY | set KEY VALUE... | fail OPERATION ERRNO | unfail OPERATION\n",
          stderr);
    return 2;
}

// The words from argv[first] on, joined by blanks.
std::string join(int argc, char **argv, int first)
{
    std::string text;
    for (int i = first; i < argc; i++)
        text += (text.empty() ? "" : " ") + std::string(argv[i]);
    return text;
}

// Checks a change on a copy of the state first (a value may name an item
// or an added control the state has), so that a bad value leaves the file
// alone; then applies it to the file.
int change_state(const char *path, const std::string &line)
{
    CardState trial;
    if (card_state_load(path, trial) < 0) {
        fprintf(stderr, "alsa_sim_ctl: %s: %s\n", path, strerror(errno));
        return 1;
    }
    if (card_state_apply(trial, line) != 0) {
        fprintf(stderr, "alsa_sim_ctl: cannot use \"%s\"\n", line.c_str());
        return 2;
    }
    Change change = {line, 0};
    if (card_state_update(path, apply_change, &change) < 0) {
        fprintf(stderr, "alsa_sim_ctl: %s: %s\n", path, strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

// Reads or changes the state as the command line says.
int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const char *path = argv[1];
    const std::string command = argv[2];
    if (command == "set" && argc >= 5)
        return change_state(path, join(argc, argv, 3));
    if ((command == "fail" && argc == 5) || (command == "unfail" && argc == 4))
        return change_state(path, join(argc, argv, 2));

    CardState state;
    if (card_state_load(path, state) < 0) {
        fprintf(stderr, "alsa_sim_ctl: %s: %s\n", path, strerror(errno));
        return 1;
    }
    if (command == "show" && argc == 3) {
        fputs(card_state_format(state).c_str(), stdout);
        return 0;
    }
    if (command == "get" && argc >= 4) {
        const std::string value = card_state_value(state, join(argc, argv, 3));
        if (value.empty()) {
            fprintf(stderr, "alsa_sim_ctl: no key \"%s\"\n", join(argc, argv, 3).c_str());
            return 2;
        }
        printf("%s\n", value.c_str());
        return 0;
    }
    return usage();
}
