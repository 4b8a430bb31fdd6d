// mixer_sim_ctl: reads and changes a simulated mixer's state from the
// outside, the way another mixer program would change the device while the
// daemon runs. A change maps the state file and writes the fields it
// touches, which every process that has the device open sees at once.
#include "sim_state.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr const char *ctl_usage =
    "usage: mixer_sim_ctl STATE get KEY\n"
    "       mixer_sim_ctl STATE set KEY VALUE\n"
    "       mixer_sim_ctl STATE fail REQUEST ERRNONAME\n"
    "       mixer_sim_ctl STATE unfail REQUEST\n"
    "       mixer_sim_ctl STATE show\n"
    "KEY: devmask recmask recsrc pcm mic line open_errno recsrc_writes\n";

// Whether a key is one of the state's own values.
bool ctl_key_known(const std::string &key)
{
    for (const char *known : {"devmask", "recmask", "recsrc", "pcm", "mic", "line", "open_errno", "recsrc_writes"})
        if (key == known)
            return true;
    return false;
}

// Prints a usage error and gives the exit status for it.
int ctl_usage_error(const std::string &why)
{
    std::cerr << "mixer_sim_ctl: " << why << "\n" << ctl_usage;
    return 2;
}

// Says why the state file could not be used; the exit status for it.
int ctl_file_error(const char *path)
{
    std::cerr << "mixer_sim_ctl: " << path << ": "
              << (errno == EINVAL ? "not a simulated mixer state" : strerror(errno)) << "\n";
    return 1;
}

// Prints the whole state, or one key's value ("none" for an open_errno the
// device lacks, "taken" for source writes it takes).
int ctl_print(const char *path, const char *key)
{
    sim_state state;
    if (sim_state_load(path, state) < 0)
        return ctl_file_error(path);
    char text[4096];
    if (key == nullptr)
        sim_state_format(state, text, sizeof text);
    else if (sim_state_value(state, key, text, sizeof text) < 0)
        strcpy(text, strcmp(key, "recsrc_writes") == 0 ? "taken" : "none");
    std::cout << text << (key != nullptr ? "\n" : "");
    return 0;
}

// Applies one change to the shared state.
int ctl_change(const char *path, const char *key, const std::string &value)
{
    sim_state *shared = sim_state_map(path, true);
    if (shared == nullptr)
        return ctl_file_error(path);
    int status = sim_state_change(*shared, key, value.c_str()) == 0 ? 0 : 2;
    sim_state_unmap(shared);
    if (status != 0)
        std::cerr << "mixer_sim_ctl: bad value for " << key << ": " << value << "\n";
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return ctl_usage_error("missing arguments");
    const char *path = argv[1];
    const std::string command = argv[2];
    const int nargs = argc - 3;
    if ((command == "get" || command == "set") && nargs >= 1 && !ctl_key_known(argv[3]))
        return ctl_usage_error(std::string("unknown key ") + argv[3]);
    if (command == "show" && nargs == 0)
        return ctl_print(path, nullptr);
    if (command == "get" && nargs == 1)
        return ctl_print(path, argv[3]);
    if (command == "set" && nargs == 2)
        return ctl_change(path, argv[3], argv[4]);
    if (command == "fail" && nargs == 2)
        return ctl_change(path, "fail", std::string(argv[3]) + " " + argv[4]);
    if (command == "unfail" && nargs == 1)
        return ctl_change(path, "unfail", argv[3]);
    return ctl_usage_error("bad command: " + command);
}
