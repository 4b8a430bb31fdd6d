// Preloaded into the daemon by the clock tests: steps the wall clock as a
// time server would, leaving the monotonic clock alone. The step, in whole
// seconds (negative: back), is read from the file NUV_TEST_CLOCK_STEP_FILE
// on every reading of the wall clock, so a test steps it by writing that file.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/time.h>

namespace {

// The step the file holds now; 0 while it is missing or unreadable.
long clock_step()
{
    const char *path = std::getenv("NUV_TEST_CLOCK_STEP_FILE");
    FILE *file = path != nullptr ? std::fopen(path, "re") : nullptr;
    if (file == nullptr)
        return 0;
    long step = 0;
    if (std::fscanf(file, "%ld", &step) != 1)
        step = 0;
    std::fclose(file);
    return step;
}

template <typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int gettimeofday(struct timeval *tv, void *tz)
{
    static const auto real = next<int (*)(struct timeval *, void *)>("gettimeofday");
    const int result = real(tv, tz);
    if (result == 0)
        tv->tv_sec += clock_step();
    return result;
}

extern "C" int clock_gettime(clockid_t id, struct timespec *ts)
{
    static const auto real = next<int (*)(clockid_t, struct timespec *)>("clock_gettime");
    const int result = real(id, ts);
    if (result == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE))
        ts->tv_sec += clock_step();
    return result;
}

extern "C" time_t time(time_t *out)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != nullptr)
        *out = now.tv_sec;
    return now.tv_sec;
}
