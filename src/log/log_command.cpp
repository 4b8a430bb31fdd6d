// The scripts' way into the diagnostics funnel: the command log_line.
#include "log_command.h"

#include "log.h"

namespace {

// log_line TEXT: one line on standard error, as the funnel writes every line;
// the funnel throws nothing (a line without memory is dropped and counted).
int log_line_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[]) noexcept
{
    if (argc != 2) {
        Tcl_AppendResult(interp, "wrong # args: should be \"log_line text\"", nullptr);
        return TCL_ERROR;
    }
    log_line("%s", argv[1]);
    return TCL_OK;
}

}  // namespace

void log_register(Tcl_Interp *interp)
{
    Tcl_CreateCommand(interp, "log_line", log_line_cmd, nullptr, nullptr);
}
