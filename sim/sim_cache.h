// The preload library's copy of the state file, so that a request reads
// the file only when it has changed.
//
// Every request still sees every change, whoever made it: the file is
// compared with the copy by one stat before each use. Writers never change
// the file in place (they replace it, sim_state_store), so a new content is
// a new inode; the copy keeps the inode it was read from open, which stops
// that inode number from going to a later file, so an equal inode, size and
// time stamps mean the very same file. The descriptor that holds it is
// placed high, out of the way of the descriptor numbers a program expects.
#pragma once

#include "sim_state.h"

// Like sim_state_load, from the copy when the file is unchanged.
int sim_cache_load(const char *path, sim_state &state);

// Like sim_state_store, and the stored state becomes the copy, held by the
// new file's own descriptor. Call it with the writers' lock held.
int sim_cache_store(const char *path, const sim_state &state);

// Takes the writers' lock ("<path>.lock", as sim_state_lock) on a descriptor
// kept open between writes, placed high like the copy's. A lock file is
// never removed while its state file is in use, so the kept descriptor is
// the lock file every writer opens. Until sim_cache_unlock, other threads
// of the process wait too: they share the descriptor, which flock does not
// tell apart. Returns 0, or -1 with errno set.
int sim_cache_lock(const char *path);

// Releases the lock of sim_cache_lock.
void sim_cache_unlock();

// A descriptor the program closes: if it is the copy's, the copy is
// dropped, since its inode is no longer held; if it is the lock file's, the
// lock file is opened again at the next write.
void sim_cache_forget_fd(int fd);
