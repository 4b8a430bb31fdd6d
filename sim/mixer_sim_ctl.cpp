// mixer_sim_ctl: reads and changes a simulated mixer's state file from the
// outside, the way another mixer program would change the device while the
// daemon runs. Changes are made under the writers' lock and replace the file
// atomically.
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
    "KEY: devmask recmask recsrc pcm mic line open_errno\n";

// Whether a key is one the state file stores under that name.
bool ctl_key_known(const std::string &key)
{
    for (const char *known : {"devmask", "recmask", "recsrc", "pcm", "mic", "line", "open_errno"})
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

// Loads the state, or says why not.
bool ctl_load(const char *path, sim_state &state)
{
    if (sim_state_load(path, state) == 0)
        return true;
    std::cerr << "mixer_sim_ctl: " << path << ": " << strerror(errno) << "\n";
    return false;
}

// Prints the whole state as the file holds it.
int ctl_show(const char *path)
{
    sim_state state;
    if (!ctl_load(path, state))
        return 1;
    char text[8192];
    sim_state_format(state, text, sizeof text);
    std::cout << text;
    return 0;
}

// Prints one key's value; open_errno prints "none" while the device opens.
int ctl_get(const char *path, const std::string &key)
{
    if (!ctl_key_known(key))
        return ctl_usage_error("unknown key " + key);
    sim_state state;
    if (!ctl_load(path, state))
        return 1;
    char value[256];
    std::cout << (sim_state_value(state, key.c_str(), value, sizeof value) == 0 ? value : "none") << "\n";
    return 0;
}

// Applies one change to the state file: locked read, change, atomic replace.
int ctl_change(const char *path, const char *key, const std::string &value)
{
    int lock = sim_state_lock(path);
    if (lock < 0) {
        std::cerr << "mixer_sim_ctl: " << path << ".lock: " << strerror(errno) << "\n";
        return 1;
    }
    sim_state state;
    int status = 0;
    if (!ctl_load(path, state)) {
        status = 1;
    } else if (sim_state_apply(state, key, value.c_str()) != 0) {
        std::cerr << "mixer_sim_ctl: bad value for " << key << ": " << value << "\n";
        status = 2;
    } else if (sim_state_store(path, state) < 0) {
        std::cerr << "mixer_sim_ctl: " << path << ": " << strerror(errno) << "\n";
        status = 1;
    }
    sim_state_unlock(lock);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return ctl_usage_error("missing arguments");
    const char *path = argv[1];
    std::string command = argv[2];
    int nargs = argc - 3;
    if (command == "show" && nargs == 0)
        return ctl_show(path);
    if (command == "get" && nargs == 1)
        return ctl_get(path, argv[3]);
    if (command == "set" && nargs == 2) {
        if (!ctl_key_known(argv[3]))
            return ctl_usage_error(std::string("unknown key ") + argv[3]);
        return ctl_change(path, argv[3], argv[4]);
    }
    if (command == "fail" && nargs == 2)
        return ctl_change(path, "fail", std::string(argv[3]) + " " + argv[4]);
    if (command == "unfail" && nargs == 1)
        return ctl_change(path, "unfail", argv[3]);
    return ctl_usage_error("bad command: " + command);
}
