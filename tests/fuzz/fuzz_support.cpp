// The fuzz targets' sandbox, simulated mixer and daemon interpreter.
#include "fuzz_support.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "bindings.h"
#include "mixer.h"
#include "udp.h"

namespace {

constexpr const char *READY_VARIABLE = "NUV_FUZZ_SANDBOXED";
// /var/tmp is the sandbox's own tmpfs, so the state file dies with the run.
constexpr const char *MIXER_STATE = "/var/tmp/nuv_fuzz_mixer";

// Stands in for the interpreter's exit: the daemon would end here, the
// fuzz run goes on with the next input.
int fuzz_exit_cmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

// The absolute path of this executable, for the re-execution.
std::string own_executable()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        fuzz_fail("cannot find the fuzz target's own executable");
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace

// Re-executes through tools/sandbox with the simulator preloaded, once.
void fuzz_enter_sandbox(char **argv)
{
    if (std::getenv(READY_VARIABLE) != nullptr)
        return;
    setenv(READY_VARIABLE, "1", 1);
    setenv("LD_PRELOAD", NUV_MIXER_SIM_LIBRARY, 1);
    setenv("NUV_MIXER_SIM", MIXER_STATE, 1);
    unsetenv("NUV_MIXER_SIM_LOG");  // a log line per request would fill the disk
    std::vector<std::string> words = {NUV_SANDBOX_PATH, own_executable()};
    for (char **arg = argv + 1; *arg != nullptr; ++arg)
        words.emplace_back(*arg);
    std::vector<char *> args;
    for (std::string &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    fuzz_fail(std::string("cannot start the sandbox: ") + std::strerror(errno));
}

// Reads this run's simulated mixer.
sim_state fuzz_mixer_state()
{
    sim_state state;
    if (sim_state_load(MIXER_STATE, state) < 0)
        fuzz_fail("cannot read the simulated mixer's state");
    return state;
}

// The daemon's start-up, with exit and the watchdog defused.
Tcl_Interp *fuzz_daemon_interp()
{
    if (mixer_open() < 0)
        fuzz_fail(std::string("no simulated mixer: ") + mixer_open_failure());
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (udp_init(interp) != TCL_OK || audio_app_init(interp) != TCL_OK)
        fuzz_fail("the daemon's start-up failed");
    if (Tcl_GetVar(interp, "c", TCL_GLOBAL_ONLY) == nullptr)
        fuzz_fail("the start-up opened no control channel");
    Tcl_CreateObjCommand(interp, "exit", fuzz_exit_cmd, nullptr, nullptr);
    if (Tcl_Eval(interp, "foreach id [after info] {after cancel $id}") != TCL_OK)
        fuzz_fail("cannot cancel the watchdog");
    return interp;
}

// The bytes up to the first NUL.
std::string fuzz_text(const unsigned char *data, size_t size)
{
    const auto *text = reinterpret_cast<const char *>(data);
    return std::string(text, strnlen(text, size));
}

// Says what broke and aborts.
void fuzz_fail(const std::string &what)
{
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::abort();
}
