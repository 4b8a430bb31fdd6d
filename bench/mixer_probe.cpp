// bench_mixer_probe: the simulated mixer's own cost per request, so that it
// is known how much of a daemon figure is the simulator's.
//
// Runs with the simulator preloaded (LD_PRELOAD, NUV_MIXER_SIM) and times
// the requests a "set play(gain)" command makes: the device mask, a PCM
// write (every one a change), the device mask again and a PCM read. Prints
// one line per request kind, "NAME MEDIAN_NS P99_NS", and "command" for the
// four together.
#include "stats.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <vector>

namespace {

// One request's samples, in nanoseconds.
struct ProbeSamples {
    std::vector<double> read_devmask;
    std::vector<double> write_pcm;
    std::vector<double> read_pcm;
    std::vector<double> command;
};

// Issues one request and records how long it took; false when it failed.
bool probe_request(int fd, unsigned long request, int value, std::vector<double> &samples)
{
    const int64_t start = bench_now_ns();
    const int status = ioctl(fd, request, &value);
    samples.push_back(static_cast<double>(bench_now_ns() - start));
    return status == 0;
}

void probe_print(const char *name, std::vector<double> &samples)
{
    const BenchSummary summary = bench_summarise(samples);
    std::printf("%s %.0f %.0f\n", name, summary.median, summary.p99);
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int fd = open("/dev/mixer", O_RDWR);
    if (fd < 0) {
        std::perror("bench_mixer_probe: /dev/mixer");
        return 1;
    }
    ProbeSamples samples;
    for (int i = 0; i < rounds; i++) {
        const int level = 40 + i % 2;
        const int64_t start = bench_now_ns();
        const bool ok = probe_request(fd, SOUND_MIXER_READ_DEVMASK, 0, samples.read_devmask)
                        && probe_request(fd, SOUND_MIXER_WRITE_PCM, level | level << 8, samples.write_pcm)
                        && probe_request(fd, SOUND_MIXER_READ_DEVMASK, 0, samples.read_devmask)
                        && probe_request(fd, SOUND_MIXER_READ_PCM, 0, samples.read_pcm);
        if (!ok) {
            std::perror("bench_mixer_probe: ioctl");
            return 1;
        }
        samples.command.push_back(static_cast<double>(bench_now_ns() - start));
    }
    probe_print("read_devmask", samples.read_devmask);
    probe_print("write_pcm", samples.write_pcm);
    probe_print("read_pcm", samples.read_pcm);
    probe_print("command", samples.command);
    return 0;
}
