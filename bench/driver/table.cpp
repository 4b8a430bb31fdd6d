// Collecting and printing the result table.
#include "table.h"

#include <cstdarg>
#include <vector>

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

void bench_table_print(std::FILE *out)
{
    std::fprintf(out, "| figure | daemon | baseline | ratio | target |\n|---|---|---|---|---|\n");
    for (const BenchRow &row : table_rows)
        std::fprintf(out, "| %s | %s | %s | %s | %s |\n", row.figure.c_str(), row.daemon.c_str(),
                     row.baseline.c_str(), row.ratio.c_str(), row.target.c_str());
}

std::string bench_format_ns(double ns)
{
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
    return baseline > 0 ? bench_format("%.2f", value / baseline) : "-";
}

std::string bench_format(const char *format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
