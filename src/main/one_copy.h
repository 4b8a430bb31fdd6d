// One running copy: what the pid file (pid_file.cpp) and the mixer's claim
// (mixer_claim.cpp) share to tell who holds what they guard, and to say it.
// Private to src/main.
#pragma once

#include <string>
#include <sys/types.h>

// What a process that holds a guard is, as far as this process can prove.
enum class CopyJudgement {
    copy,        // runs this daemon's executable: a copy
    other,       // runs another program
    unreadable,  // its executable cannot be read (another user's, /proc hidden)
    gone,        // it has ended
};

// Judges the process by its executable alone: its name (comm) is anyone's
// to choose, so it never proves anything.
CopyJudgement one_copy_judge(pid_t pid);

// The process as a message names it: "pid 4242, flock"; the name only
// describes, it proves nothing.
std::string one_copy_holder_text(pid_t pid);

// Ends a start that found a running copy: "Another copy of nuv_audioctl
// seems to run" on standard output, status 0, nothing touched.
[[noreturn]] void one_copy_another();
