// The command local_address: whether a sender's address is one of this
// host's, without a socket per sender and without remembering senders.
#include "bindings_internal.h"

#include <arpa/inet.h>

#include "host_address.h"

namespace {

// Whether an address given as text is this host's; a text that is no IPv4
// address is not.
bool is_local(const char *text)
{
    in_addr address;
    return inet_pton(AF_INET, text, &address) == 1 && host_has_address(address);
}

}  // namespace

// Registers local_address and reads the host's addresses now, while the
// daemon still has a descriptor to spare for the lookup: with every
// descriptor in use later, the list read here still answers.
void local_address_register(Tcl_Interp *interp)
{
    host_address_read();
    Tcl_CreateCommand(interp, "local_address", local_address_cmd, nullptr, nullptr);
}

// local_address ADDRESS: "1" or "0".
int local_address_cmd(ClientData, Tcl_Interp *interp, int argc, const char *argv[])
{
    if (argc != 2) {
        Tcl_AppendResult(interp, "usage: ", argv[0], " ADDRESS", nullptr);
        return TCL_ERROR;
    }
    Tcl_AppendResult(interp, is_local(argv[1]) ? "1" : "0", nullptr);
    return TCL_OK;
}
