// auctl top: a full-screen live view of the daemon on ncurses, in the
// manner of a mixer program: a bar per gain, the selected ports, the last
// announcements; the keys change gains and ports. It shows only what the
// daemon announced: a change asked for is marked pending until the
// daemon announces it or is found not to have taken it. It keeps the
// daemon alive while it runs and says so when no daemon answers.
#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>

#include "commands.h"
#include "link.h"
#include "listen.h"
#include "output.h"
#include "settle.h"
#include "state.h"
#include "values.h"

namespace {

constexpr size_t RECENT_LINES = 8;     // announcements kept for the screen
constexpr auto NO_ANSWER = std::chrono::seconds(2);  // "state" unanswered so long: no daemon
constexpr auto QUIET = std::chrono::seconds(5);      // nothing heard so long: ask the state
constexpr auto CONFIRM = std::chrono::seconds(1);    // a change unannounced so long: ask
constexpr int CTRL_L = 'L' & 0x1f;

// The slot in AuctlState of the I-th gain (PORT false) or port (PORT
// true) of the announced elements, in auctl's order: 0 the record side's,
// 1 the play side's.
int slot_of(bool port, int i)
{
    for (int slot = 0; slot < ANNOUNCED_ELEMENTS; ++slot)
        if (!auctl_is_gain(*auctl_find_tag(auctl_state_tags()[slot])) == port && i-- == 0)
            return slot;
    return -1;
}

// The slot of the I-th gain: 0 record(gain), 1 play(gain).
int gain_slot(int i)
{
    return slot_of(false, i);
}

// The slot of the I-th port: 0 record(port), 1 play(port).
int port_slot(int i)
{
    return slot_of(true, i);
}

// The name of the element in SLOT, "play gain".
std::string slot_name(int slot)
{
    return auctl_element_name(*auctl_find_tag(auctl_state_tags()[slot]));
}

// A change that was sent and not yet announced.
struct PendingChange {
    AuctlSettle settle;               // the value sent ("+" for the next port), what it heard
    AuctlSteady::time_point sent;     // when
};

// Everything the screen shows and the keys act on.
struct TopView {
    int fd;                                     // the listening socket
    const AuctlRequest &req;                   // group and port
    AuctlState state;                          // as the announcements tell it, nothing else
    std::array<std::optional<PendingChange>, ANNOUNCED_ELEMENTS> pending;  // per slot of AuctlState
    int selected = 0;                           // 0: the record gain, 1: the play gain
    std::deque<std::pair<std::string, std::string>> recent;  // the last changes shown, newest
                                                // first: the time, the element and value
    std::string notice;                         // a line about a change or a failure
    AuctlSteady::time_point next_active;       // when the next "active" goes out
    AuctlSteady::time_point heard;             // when the last announcement came
    std::optional<AuctlSteady::time_point> state_asked;  // an unanswered "state" went out then
    bool silent = false;                        // "state" went unanswered: no daemon answers
    AuctlView view;                            // what the list has shown of each element
};

// The announced gain in slot I as a number, or -1 while it is unknown.
int gain_of(const TopView &v, int i)
{
    const int slot = gain_slot(i);
    return v.state.known[slot] ? auctl_announced_gain(v.state.value[slot]) : -1;
}

// The screen's rows for a window of LINES lines: the roomy layout leaves
// blank rows between the parts, the compact one (fewer than 16 lines)
// none. The last three rows are for "no daemon answers", a notice and the
// keys.
struct ScreenRows {
    int gains, ports, recent;  // the first row of each part
};

ScreenRows rows_for(int lines)
{
    return lines >= 16 ? ScreenRows{2, 5, 8} : ScreenRows{1, 3, 5};
}

// The key line, the longest of these that fits the window: a narrow one
// shortens it rather than wrap it.
const char *const KEY_LINES[] = {
    "Left/Right h/l choose  Up/Down k/j +-1  PgUp/PgDn +-10  0-9 0-90%  Home/End 100/0  r/p next port  "
    "Ctrl-L redraw  q quit",
    "Left/Right h/l choose  Up/Down k/j +-1  PgUp/PgDn 10  0-9 0-90%  Home/End 100/0  r/p port  q quit",
    "h/l choose  k/j +-1  PgUp/PgDn 10  0-9 0-90%  Home/End 100/0  r/p port  q quit",
    "h/l k/j PgUp/PgDn 0-9 Home/End r/p q",
    "hl kj 0-9 Home End r p q",
};

// Writes TEXT at ROW from column COL, cut at the window's edge: curses
// would carry the rest onto the next row (a gain of 30 would read "3"),
// and the last column of the last row would scroll the screen.
void put(int row, int col, const std::string &text)
{
    if (row < 0 || row >= LINES || col >= COLS - 1)
        return;
    const size_t room = static_cast<size_t>(COLS - 1 - col);
    mvaddnstr(row, col, text.c_str(), static_cast<int>(std::min(text.size(), room)));
}

// " -> 45 (pending)" after a value a change is under way for; SHORT: " ->45".
std::string pending_text(const TopView &v, int slot, bool short_form)
{
    if (!v.pending[slot])
        return "";
    const std::string &target = v.pending[slot]->settle.value;
    const std::string shown = target == "+" ? std::string("next") : target;
    return short_form ? " ->" + shown : "  -> " + shown + " (pending)";
}

// One gain: a marker when selected, its name, a bar and the announced
// number, then the change under way. The bar takes what room is left; in a
// narrow window the pending mark is shortened, then the bar dropped.
void draw_gain(const TopView &v, int row, int i)
{
    const int slot = gain_slot(i);
    const int gain = gain_of(v, i);
    char head[32];
    std::snprintf(head, sizeof head, "%s %-12s", v.selected == i ? ">" : " ",
                  slot_name(slot).c_str());
    std::string number = " ?";
    if (v.state.known[slot])
        number = gain < 0 ? " " + auctl_visible(v.state.value[slot]) : " " + std::to_string(gain);
    if (number.size() < 4)
        number.insert(0, 4 - number.size(), ' ');
    std::string pending = pending_text(v, slot, false);
    const int room = COLS - 2 - static_cast<int>(std::string(head).size() + number.size()) - 2;
    int width = std::min(50, room - static_cast<int>(pending.size()));
    if (width < 4) {
        pending = pending_text(v, slot, true);
        width = std::min(50, room - static_cast<int>(pending.size()));
    }
    std::string bar;
    if (width >= 4) {
        const int filled = gain < 0 ? 0 : gain * width / 100;
        bar = "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
    }
    put(row, 1, head + bar + number + pending);
}

// One port: its name and the announced value, then the change under way.
void draw_port(const TopView &v, int row, int i)
{
    const int slot = port_slot(i);
    std::string text = auctl_state_line(auctl_state_tags()[slot], v.state.known[slot] ? v.state.value[slot] : "?");
    const std::string pending = pending_text(v, slot, false);
    const bool fits = 3 + static_cast<int>(text.size() + pending.size()) < COLS;
    text += fits ? pending : pending_text(v, slot, true);
    put(row, 3, text);
}

// One line of the list: the time and the change, or in a window too
// narrow for both the change alone, whose value matters more.
std::string recent_line(const std::pair<std::string, std::string> &line)
{
    const std::string both = line.first + " " + line.second;
    return 3 + static_cast<int>(both.size()) < COLS ? both : line.second;
}

void draw(const TopView &v)
{
    erase();
    const ScreenRows rows = rows_for(LINES);
    put(0, 1, "auctl top: nuv_audioctl on " + auctl_endpoint_text(v.req.ep));
    draw_gain(v, rows.gains, 0);
    draw_gain(v, rows.gains + 1, 1);
    draw_port(v, rows.ports, 0);
    draw_port(v, rows.ports + 1, 1);
    int row = rows.recent;
    if (row < LINES - 4)
        put(row++, 1, "Last announcements");
    for (auto line = v.recent.begin(); line != v.recent.end() && row < LINES - 3; ++line)
        put(row++, 3, recent_line(*line));
    if (v.silent)
        put(LINES - 3, 1, "no daemon answers: \"state\" went unanswered for 2 s");
    put(LINES - 2, 1, v.notice);
    for (const char *keys : KEY_LINES)
        if (static_cast<int>(std::strlen(keys)) < COLS - 1 ||
            keys == KEY_LINES[std::size(KEY_LINES) - 1]) {
            put(LINES - 1, 1, keys);
            break;
        }
    // The hidden cursor rests on the notice row: what else writes to the
    // terminal lands there, seen whole, until Ctrl-L.
    move(LINES - 2, 1);
    refresh();
}

// Sends a command text; a failure shows on the screen.
void send_text(TopView &v, const std::string &text)
{
    std::string error;
    if (!auctl_send_command(v.fd, v.req.ep, text, error))
        v.notice = error;
}

// Asks for the state, unless a request is still unanswered.
void ask_state(TopView &v)
{
    if (v.state_asked)
        return;
    v.state_asked = AuctlSteady::now();
    send_text(v, "state");
}

// Sends the change of SLOT to TARGET and marks it pending.
void change(TopView &v, int slot, const std::string &target)
{
    const char *tag = auctl_state_tags()[slot];
    v.pending[slot] = PendingChange{auctl_settle_start(tag, target, false), AuctlSteady::now()};
    send_text(v, auctl_set_text(tag, target));
}

// Sets the selected gain to LEVEL, within 0..100.
void set_gain(TopView &v, int level)
{
    change(v, gain_slot(v.selected), std::to_string(std::clamp(level, 0, 100)));
}

// Changes the selected gain by STEP, from the change under way or else
// from the announced value.
void change_gain(TopView &v, int step)
{
    const int slot = gain_slot(v.selected);
    const int from = v.pending[slot] ? auctl_announced_gain(v.pending[slot]->settle.value)
                                     : gain_of(v, v.selected);
    if (from < 0) {
        v.notice = "the gain is not known yet";
        return;
    }
    set_gain(v, from + step);
}

// Acts on one key, as mixer programs have them; false for the key that quits.
bool handle_key(TopView &v, int key)
{
    switch (key) {
    case 'q': case 'Q': return false;
    case KEY_LEFT: case 'h': v.selected = 0; break;
    case KEY_RIGHT: case 'l': v.selected = 1; break;
    case '\t': v.selected = 1 - v.selected; break;
    case KEY_UP: case '+': case 'k': change_gain(v, 1); break;
    case KEY_DOWN: case '-': case 'j': change_gain(v, -1); break;
    case KEY_PPAGE: change_gain(v, 10); break;
    case KEY_NPAGE: change_gain(v, -10); break;
    case KEY_HOME: set_gain(v, 100); break;
    case KEY_END: set_gain(v, 0); break;
    case 'r': change(v, port_slot(0), "+"); break;
    case 'p': change(v, port_slot(1), "+"); break;
    case CTRL_L: clearok(curscr, TRUE); break;
    default:
        if (key >= '0' && key <= '9')
            set_gain(v, (key - '0') * 10);
        break;
    }
    return true;
}

// Ends the change under way in SLOT as the verdict says: taken clears it;
// not taken, unread and refused say so in the notice.
void conclude(TopView &v, int slot, AuctlVerdict verdict)
{
    const AuctlSettle &s = v.pending[slot]->settle;
    const std::string asked = slot_name(slot) + " " + s.value;
    if (verdict == AuctlVerdict::open)
        return;
    if (verdict == AuctlVerdict::not_taken)
        v.notice = "the daemon did not take " + asked + "; it is " + auctl_visible(s.now) +
                   " (its standard error says why)";
    if (verdict == AuctlVerdict::unread)
        v.notice = "the daemon could not read " + slot_name(slot) + " back after " + asked;
    if (verdict == AuctlVerdict::refused)
        v.notice = "the daemon refused " + asked + ": " + auctl_visible(s.reason);
    v.pending[slot].reset();
}

// Reads one datagram; an announcement updates the state, the changes under
// way and the list.
bool take_datagram(TopView &v, std::string &error)
{
    AuctlAnnouncement ann;
    AuctlRefusal refusal;
    const int got = auctl_read_announcement(v.fd, ann, error, &refusal);
    if (got == AUCTL_READ_REFUSAL)
        for (size_t slot = 0; slot < v.pending.size(); ++slot)
            if (v.pending[slot])
                conclude(v, static_cast<int>(slot), auctl_settle_refused(v.pending[slot]->settle, refusal));
    if (got != AUCTL_READ_ANNOUNCEMENT)
        return got != AUCTL_READ_FAILED;
    auctl_state_update(v.state, ann);
    for (size_t slot = 0; slot < v.pending.size(); ++slot)
        if (v.pending[slot])
            conclude(v, static_cast<int>(slot), auctl_settle_take(v.pending[slot]->settle, ann));
    v.heard = AuctlSteady::now();
    v.state_asked.reset();
    if (v.silent)
        v.notice.clear();
    v.silent = false;
    // An answer to anyone's "state" repeats what is known: not worth a line.
    if (!auctl_view_take(v.view, ann))
        return true;
    const std::string time = auctl_timestamp(AuctlClock::now()).substr(11, 12);
    v.recent.emplace_front(time, auctl_state_line(ann.element, ann.value));
    if (v.recent.size() > RECENT_LINES)
        v.recent.pop_back();
    return true;
}

// What time brings: "active" when due; "state" after a quiet spell or for
// a change long unannounced; "no daemon answers" when a "state" went
// unanswered, and then every change under way is not taken.
void keep_alive(TopView &v)
{
    const auto now = AuctlSteady::now();
    if (now >= v.next_active) {
        v.next_active = now + std::chrono::duration_cast<AuctlSteady::duration>(
                                  std::chrono::duration<double>(AUCTL_ACTIVE_PERIOD));
        send_text(v, "active");
    }
    if (v.state_asked && now - *v.state_asked >= NO_ANSWER) {
        v.state_asked.reset();
        for (size_t slot = 0; slot < v.pending.size(); ++slot)
            if (v.pending[slot]) {
                v.notice = slot_name(static_cast<int>(slot)) + " " + v.pending[slot]->settle.value +
                           " was not taken: no daemon answers";
                v.pending[slot].reset();
            }
        v.silent = true;
        v.heard = now;  // ask again after a quiet spell
    }
    for (size_t slot = 0; slot < v.pending.size(); ++slot) {
        auto &change = v.pending[slot];
        if (!change || change->settle.asked || now - change->sent < CONFIRM)
            continue;
        // A port whose gain did not follow, a play port nothing followed: taken.
        if (auctl_settle_end(change->settle) == AuctlVerdict::taken) {
            change.reset();
            continue;
        }
        change->settle.asked = true;
        ask_state(v);
    }
    if (now - v.heard >= (v.silent ? NO_ANSWER : QUIET))
        ask_state(v);
}

// The next moment keep_alive has something to do.
AuctlSteady::time_point next_due(const TopView &v)
{
    auto due = std::min(v.next_active, v.heard + (v.silent ? NO_ANSWER : QUIET));
    if (v.state_asked)
        due = std::min(due, *v.state_asked + NO_ANSWER);
    for (const auto &change : v.pending)
        if (change && !change->settle.asked)
            due = std::min(due, change->sent + CONFIRM);
    return due;
}

// The loop: waits for datagrams, keys and deadlines until q or a signal.
bool run_view(TopView &v, std::string &error)
{
    bool running = true;
    ask_state(v);
    while (running && !auctl_stop_requested) {
        keep_alive(v);
        draw(v);
        pollfd pfds[2] = {{v.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(pfds, 2, auctl_poll_timeout(next_due(v))) < 0)
            pfds[0].revents = pfds[1].revents = 0;  // a signal, a resize: the keys say which
        if ((pfds[0].revents & (POLLIN | POLLERR)) && !take_datagram(v, error))
            return false;
        for (int key = getch(); running && key != ERR; key = getch())
            running = handle_key(v, key);
    }
    return true;
}

}  // namespace

int auctl_run_top(const AuctlRequest &req)
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return auctl_fail("top needs a terminal; try auctl watch or auctl status");
    const int fd = auctl_open_listening(req);
    if (fd < 0)
        return 1;
    SCREEN *screen = newterm(nullptr, stdout, stdin);
    if (!screen)
        return auctl_fail("top cannot use this terminal (TERM is not set or not known)");
    cbreak();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    TopView v{fd, req, {}, {}, 0, {}, {}, AuctlSteady::now(), AuctlSteady::now(),
               std::nullopt, false, {req.all, {}}};
    std::string error;
    const bool ok = run_view(v, error);
    endwin();
    delscreen(screen);
    close(fd);
    return ok ? 0 : auctl_fail(error);
}
