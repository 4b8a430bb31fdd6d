// Reports of control messages on standard error: the ones that failed and
// the ones meant for the daemon but ignored, one line each. Both kinds
// share one bounded rate, a burst of REPORT_BURST lines and then one a
// second, so that a flood of bad messages cannot flood the log; the lines
// held back are counted per kind and the counts said once a second.
#include "bindings_internal.h"

#include <chrono>

#include "log.h"

namespace {

constexpr int REPORT_BURST = 20;
constexpr long long REFILL_MS = 1000;  // one more line may be said each second

// The limiter's state.
struct Reports {
    int tokens = REPORT_BURST;
    long long refilled = -1;  // when the tokens were last counted in; -1 before the first report
    int held[2] = {0, 0};     // lines held back since the last count, per ReportKind
    Tcl_TimerToken timer = nullptr;
};

Reports reports;

const char *const KIND_WORDS[] = {"failed", "ignored"};

long long steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts in the lines earned since the last refill, up to the burst.
void refill(long long now)
{
    if (reports.refilled < 0)
        reports.refilled = now;
    const long long earned = (now - reports.refilled) / REFILL_MS;
    if (earned <= 0)
        return;
    reports.tokens = static_cast<int>(std::min<long long>(REPORT_BURST, reports.tokens + earned));
    reports.refilled += earned * REFILL_MS;
}

// Says how many lines of each kind were held back.
void say_held(ClientData) noexcept
{
    reports.timer = nullptr;
    for (int kind : {REPORT_FAILED, REPORT_IGNORED}) {
        if (reports.held[kind] > 0)
            log_line("nuv_audioctl: %d more control messages %s (not shown)", reports.held[kind], KIND_WORDS[kind]);
        reports.held[kind] = 0;
    }
}

}  // namespace

long long (*control_reports_clock)() = steady_ms;

void control_report(ReportKind kind, const char *text)
{
    refill(control_reports_clock());
    if (reports.tokens < 1) {
        ++reports.held[kind];
        if (reports.timer == nullptr)
            reports.timer = Tcl_CreateTimerHandler(static_cast<int>(REFILL_MS), say_held, nullptr);
        return;
    }
    --reports.tokens;
    log_line("nuv_audioctl: control message %s: %s", KIND_WORDS[kind], text);
}

void control_reports_reset()
{
    Tcl_DeleteTimerHandler(reports.timer);
    reports = Reports();
    control_reports_clock = steady_ms;
}

void control_reports_say_held()
{
    Tcl_DeleteTimerHandler(reports.timer);
    say_held(nullptr);
}
