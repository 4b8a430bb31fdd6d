// Preloaded into the daemon by the state file's crash test: the process is
// killed (SIGKILL, as by a power cut or kill -9) the moment it renames a
// file over the path NUV_TEST_CRASH_AT_RENAME names, after the new file was
// written and before the rename, the one moment a write could be caught
// half done.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

extern "C" int rename(const char *from, const char *to) noexcept
{
    const char *crash_at = std::getenv("NUV_TEST_CRASH_AT_RENAME");
    if (crash_at != nullptr && std::strcmp(crash_at, to) == 0)
        std::raise(SIGKILL);
    using Rename = int (*)(const char *, const char *);
    static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return next(from, to);
}
