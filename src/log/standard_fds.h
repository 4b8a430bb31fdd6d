// Descriptors 0, 1 and 2 open before a program opens anything: a process
// started with one closed (a service manager's, a shell's "2>&-") would
// otherwise get its first file or socket as that number, and write its
// reports into a pid file or read datagrams as its input. Used by the
// daemon and auctl; no Tcl.
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that is closed (read-only on 0,
// write-only on 1 and 2); the open ones are left as they are. False when
// one stays closed (no /dev/null to open).
bool standard_fds_open() noexcept;
