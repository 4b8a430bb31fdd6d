// Collecting and printing the result table.
#include "table.h"

#include <cstdarg>
#include <vector>

// Collects result rows as text and prints them together as one Markdown table. The timing helper
// turns a daemon summary per mixer and one baseline summary into a median row and a p99 row, and
// appends both. Cells, header and separator follow bench_mixers, so that list has to stay the same
// from the first added row to the print.
bool bench_verbose = false;

namespace {

std::vector<BenchRow> table_rows;  // in the order the figures were measured

}  // namespace

void bench_note(const char *format, ...)
{
    if (!bench_verbose)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

void bench_table_add(const BenchRow &row)
{
    table_rows.push_back(row);
}

void bench_table_add_timings(const std::string &figure, const std::array<BenchSummary, BENCH_MIXERS> &daemon,
                             const BenchSummary &baseline, const char *median_target, const char *p99_target)
{
    BenchRow median = {figure + ", median", {}, bench_format_ns(baseline.median), {}, median_target};
    BenchRow p99 = {figure + ", p99", {}, bench_format_ns(baseline.p99), {}, p99_target};
    // A mixer left out of this run keeps its empty cells, and table_cells skips it by the same
    // list.
    for (BenchMixer mixer : bench_mixers) {
        median.daemon[mixer] = bench_format_ns(daemon[mixer].median);
        median.ratio[mixer] = bench_format_ratio(daemon[mixer].median, baseline.median);
        p99.daemon[mixer] = bench_format_ns(daemon[mixer].p99);
        p99.ratio[mixer] = bench_format_ratio(daemon[mixer].p99, baseline.p99);
    }
    bench_table_add(median);
    bench_table_add(p99);
}

// The measured mixers' cells of a row, each followed by " | ".
std::string table_cells(const BenchCells &cells)
{
    std::string text;
    for (BenchMixer mixer : bench_mixers)
        text += cells[mixer] + " | ";
    return text;
}

void bench_table_print(std::FILE *out)
{
    BenchCells daemon, ratio;
    for (BenchMixer mixer : bench_mixers) {
        daemon[mixer] = std::string("daemon, ") + bench_mixer_name(mixer);
        ratio[mixer] = std::string("ratio, ") + bench_mixer_name(mixer);
    }
    // Three fixed columns, plus a value and a ratio column per measured mixer: two mixers add
    // four, seven in all.
    std::string rule = "|---|---|---|";
    for (size_t i = 0; i < 2 * bench_mixers.size(); i++)
        rule += "---|";
    std::fprintf(out, "| figure | %sbaseline | %starget |\n%s\n", table_cells(daemon).c_str(),
                 table_cells(ratio).c_str(), rule.c_str());
    for (const BenchRow &row : table_rows)
        std::fprintf(out, "| %s | %s%s | %s%s |\n", row.figure.c_str(), table_cells(row.daemon).c_str(),
                     row.baseline.c_str(), table_cells(row.ratio).c_str(), row.target.c_str());
}

std::string bench_format_ns(double ns)
{
    // 41200 ns becomes "41.2 µs", 1500000 ns "1.50 ms".
    if (ns >= 1e6)
        return bench_format("%.2f ms", ns / 1e6);
    return bench_format("%.1f µs", ns / 1e3);
}

std::string bench_format_summary(const BenchSummary &summary)
{
    return "median " + bench_format_ns(summary.median) + ", p99 " + bench_format_ns(summary.p99);
}

std::string bench_format_ratio(double value, double baseline)
{
    // An empty sample set summarises to 0, so a baseline without samples gives "-" instead of a
    // division by zero.
    return baseline > 0 ? bench_format("%.2f", value / baseline) : "-";
}

std::string bench_format(const char *format, ...)
{
    // vsnprintf cuts longer text to 255 bytes plus the terminator, so a long figure name ends
    // early.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
