// A small state file mapped MAP_SHARED by every process that uses it: the
// way both simulated mixers (the OSS device and the ALSA card) share their
// state. The file's first word is a magic number that says its layout; the
// rest is the caller's. Nothing here allocates or prints: it runs inside the
// processes the simulators are loaded into.
#pragma once

#include <cstddef>

// Opens a state file of `size` bytes and maps it shared. A missing or empty
// file is made when create is set: fill() writes its content, then the magic
// word is stored. The descriptor stays open in *fd when fd is not nullptr,
// else it is closed. nullptr with errno set on failure (EINVAL: the file is
// not a state file of this size and magic word).
void *sim_shared_map(const char *path, bool create, size_t size, unsigned magic, void (*fill)(void *file),
                     int *fd);

// Releases a mapping of sim_shared_map.
void sim_shared_unmap(void *file, size_t size);

// Reads a state file of `size` bytes, magic word first, into file without
// mapping it: 1 when read, 0 when the file is missing or still empty (made
// and not yet filled), -1 with errno set otherwise (EINVAL: not a state file
// of this size and magic word).
int sim_shared_read(const char *path, void *file, size_t size, unsigned magic);
