// Running bench_mixer_probe and reading its figures.
#include "mixer.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "child.h"
#include "stats.h"
#include "table.h"
#include "targets.h"

namespace {

// Runs the probe as a child process with its output sent to a file in the work folder, then parses
// that file into summaries by name and turns three of them into table rows. The file is parsed
// only after the run succeeds; a failed run leaves a single row that says so.
constexpr int PROBE_TIMEOUT_MS = 120000;

// The probe's lines, "NAME MEDIAN_NS P99_NS", by name.
std::map<std::string, BenchSummary> mixer_read_probe(const std::string &path)
{
    std::map<std::string, BenchSummary> figures;
    std::ifstream in(path);
    std::string name;
    BenchSummary summary = {0, 0, 0};
    // Reading stops at the first triple that does not parse, so lines after it are dropped too; a
    // repeated name keeps its last figures.
    while (in >> name >> summary.median >> summary.p99)
        figures[name] = summary;
    return figures;
}

// A row with a value for the OSS mixer only.
BenchRow mixer_row(const std::string &figure, const std::string &value, const std::string &baseline,
                   const std::string &ratio, const std::string &target)
{
    BenchRow row = {figure, {}, baseline, {}, target};
    // Only this mixer's cells are filled; the others stay as the empty braces above left them.
    row.daemon[BENCH_OSS] = value;
    row.ratio[BENCH_OSS] = ratio;
    return row;
}

}  // namespace

// The probe issues OSS requests; the rows fill the OSS mixer's column.
void bench_measure_mixer(const BenchPlan &plan, double daemon_command_ns)
{
    const std::string out = bench_paths.work_dir + "/mixer_probe.out";
    if (!bench_run({bench_paths.mixer_probe, std::to_string(plan.mixer_rounds)}, bench_sim_env(BENCH_OSS), out,
                   PROBE_TIMEOUT_MS)) {
        bench_table_add(mixer_row("simulated mixer", "probe failed", "", "", ""));
        return;
    }
    std::map<std::string, BenchSummary> figures = mixer_read_probe(out);
    // Indexing inserts a value-initialised summary for a name the probe did not print, so the map
    // cannot be const.
    const BenchSummary read = figures["read_pcm"];
    const BenchSummary write = figures["write_pcm"];
    const BenchSummary command = figures["command"];
    bench_table_add(mixer_row("simulated mixer, one read request (READ_PCM)", bench_format_summary(read), "", "", ""));
    bench_table_add(mixer_row("simulated mixer, one write request (WRITE_PCM)", bench_format_summary(write), "", "", ""));
    // Both times are in nanoseconds: a 2000 ns median against a 100000 ns command is a ratio of
    // 0.02.
    bench_table_add(mixer_row("simulated mixer, the four requests of one \"set play(gain)\"",
                              bench_format_summary(command), "daemon's command, median " + bench_format_ns(daemon_command_ns),
                              bench_format_ratio(command.median, daemon_command_ns) + " of it", "small"));
}
