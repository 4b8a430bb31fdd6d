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
#include <cstdlib>
#include <deque>
#include <optional>

#include "commands.h"
#include "link.h"
#include "listen.h"
#include "output.h"
#include "state.h"
#include "values.h"

namespace {

constexpr size_t RECENT_LINES = 8;     // announcements kept for the screen
constexpr int GAIN_SLOTS[2] = {1, 3};  // record(gain) and play(gain) in auctl_state
constexpr int PORT_SLOTS[2] = {0, 2};  // record(port) and play(port)
constexpr auto NO_ANSWER = std::chrono::seconds(2);  // "state" unanswered so long: no daemon
constexpr auto QUIET = std::chrono::seconds(5);      // nothing heard so long: ask the state
constexpr auto CONFIRM = std::chrono::seconds(1);    // a change unannounced so long: ask
constexpr int CTRL_L = 'L' & 0x1f;

// A change that was sent and not yet announced.
struct pending_change {
    std::string target;                // the value sent; "+" for the next port
    auctl_steady::time_point sent;     // when
    bool asked = false;                // "state" went out to learn whether it took
};

// Everything the screen shows and the keys act on.
struct top_view {
    int fd;                                     // the listening socket
    const auctl_request &req;                   // group and port
    auctl_state state;                          // as the announcements tell it, nothing else
    std::array<std::optional<pending_change>, 4> pending;  // per slot of auctl_state
    int selected = 0;                           // 0: the record gain, 1: the play gain
    std::deque<std::string> recent;             // the last announcements, newest first
    std::string notice;                         // a line about a change or a failure
    auctl_steady::time_point next_active;       // when the next "active" goes out
    auctl_steady::time_point heard;             // when the last announcement came
    std::optional<auctl_steady::time_point> state_asked;  // an unanswered "state" went out then
    int answer_left = 0;                        // announcements the last "state" may still bring
    bool silent = false;                        // "state" went unanswered: no daemon answers
    std::string previous;                       // the element announced last
    std::optional<std::string> held_play_port;  // play(port) after "+", until the next one tells
};

// The whole number in TEXT from 0 to 100, or -1 when it is none.
int gain_number(const std::string &text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::min(std::atoi(text.c_str()), 100);
}

// The announced gain in slot I as a number, or -1 while it is unknown.
int gain_of(const top_view &v, int i)
{
    const int slot = GAIN_SLOTS[i];
    return v.state.known[slot] ? gain_number(v.state.value[slot]) : -1;
}

// " -> 45 (pending)" after a value a change is under way for.
std::string pending_text(const top_view &v, int slot)
{
    if (!v.pending[slot])
        return "";
    const std::string &target = v.pending[slot]->target;
    return "  -> " + (target == "+" ? std::string("next") : target) + " (pending)";
}

// One gain: a marker when selected, its name, a bar and the announced number.
void draw_gain(const top_view &v, int row, int i)
{
    const char *name = i == 0 ? "record gain" : "play gain";
    const int slot = GAIN_SLOTS[i];
    const int gain = gain_of(v, i);
    const int width = std::max(10, COLS - 44);
    mvprintw(row, 1, "%s %-12s[", v.selected == i ? ">" : " ", name);
    const int filled = gain < 0 ? 0 : gain * width / 100;
    for (int x = 0; x < width; ++x)
        addch(x < filled ? '#' : '.');
    if (!v.state.known[slot])
        printw("]   ?");
    else if (gain < 0)
        printw("] %s", auctl_visible(v.state.value[slot]).c_str());
    else
        printw("] %3d", gain);
    printw("%s", pending_text(v, slot).c_str());
}

// One port: its name and the announced value.
void draw_port(const top_view &v, int row, int i)
{
    const int slot = PORT_SLOTS[i];
    mvprintw(row, 3, "%s  %s%s", i == 0 ? "record port" : "play port  ",
             v.state.known[slot] ? auctl_visible(v.state.value[slot]).c_str() : "?",
             pending_text(v, slot).c_str());
}

void draw(const top_view &v)
{
    erase();
    mvprintw(0, 1, "auctl top: nuv_audioctl on %s", auctl_endpoint_text(v.req.ep).c_str());
    draw_gain(v, 2, 0);
    draw_gain(v, 3, 1);
    draw_port(v, 5, 0);
    draw_port(v, 6, 1);
    mvprintw(8, 1, "Last announcements");
    int row = 9;
    for (const std::string &line : v.recent)
        mvprintw(row++, 3, "%s", line.c_str());
    if (v.silent)
        mvprintw(LINES - 3, 1, "no daemon answers: \"state\" went unanswered for 2 s");
    if (!v.notice.empty())
        mvprintw(LINES - 2, 1, "%s", v.notice.c_str());
    mvprintw(LINES - 1, 1,
             "Left/Right choose  Up/Down change  PgUp/PgDn by 10  r/p next port  Ctrl-L redraw  q quit");
    refresh();
}

// Sends a command text; a failure shows on the screen.
void send_text(top_view &v, const std::string &text)
{
    std::string error;
    if (!auctl_send_command(v.fd, v.req.ep, text, error))
        v.notice = error;
}

// Asks for the state, unless a request is still unanswered.
void ask_state(top_view &v)
{
    if (v.state_asked)
        return;
    v.state_asked = auctl_steady::now();
    v.answer_left = static_cast<int>(auctl_state_tags().size());
    send_text(v, "state");
}

// Sends the change of SLOT to TARGET and marks it pending.
void change(top_view &v, int slot, const std::string &target)
{
    v.pending[slot] = pending_change{target, auctl_steady::now()};
    send_text(v, auctl_set_text(auctl_state_tags()[slot], target));
}

// Changes the selected gain by STEP, from the change under way or else
// from the announced value.
void change_gain(top_view &v, int step)
{
    const int slot = GAIN_SLOTS[v.selected];
    const int from = v.pending[slot] ? gain_number(v.pending[slot]->target) : gain_of(v, v.selected);
    if (from < 0) {
        v.notice = "the gain is not known yet";
        return;
    }
    change(v, slot, std::to_string(std::clamp(from + step, 0, 100)));
}

// Acts on one key; false for the key that quits.
bool handle_key(top_view &v, int key)
{
    switch (key) {
    case 'q': case 'Q': return false;
    case KEY_LEFT: case KEY_RIGHT: case '\t': v.selected = 1 - v.selected; break;
    case KEY_UP: case '+': case 'k': change_gain(v, 1); break;
    case KEY_DOWN: case '-': case 'j': change_gain(v, -1); break;
    case KEY_PPAGE: change_gain(v, 10); break;
    case KEY_NPAGE: change_gain(v, -10); break;
    case 'r': change(v, PORT_SLOTS[0], "+"); break;
    case 'p': change(v, PORT_SLOTS[1], "+"); break;
    case CTRL_L: clearok(curscr, TRUE); break;
    default: break;
    }
    return true;
}

// The name of the element in SLOT, "play gain".
std::string slot_name(int slot)
{
    return auctl_element_name(*auctl_find_tag(auctl_state_tags()[slot]));
}

// Ends the change under way in SLOT as not taken: the element holds VALUE.
void not_taken(top_view &v, int slot, const std::string &value)
{
    v.notice = "the daemon did not take " + slot_name(slot) + " " + v.pending[slot]->target +
               "; it is " + auctl_visible(value) + " (its standard error says why)";
    v.pending[slot].reset();
}

// An announcement of SLOT settles the change under way there: it took
// when the value is the one sent, or after "+" when it is no part of an
// answer to "state" (IN_STATE_ANSWER; for play(port) the next announcement
// tells, so it is held until then); after "state" was asked for it,
// another value means it did not.
void settle(top_view &v, int slot, const std::string &value, bool in_state_answer)
{
    auto &change = v.pending[slot];
    if (!change)
        return;
    if (value == change->target)
        change.reset();
    else if (change->target == "+" && slot == PORT_SLOTS[1])
        v.held_play_port = value;
    else if (change->target == "+" && !in_state_answer)
        change.reset();
    else if (change->asked)
        not_taken(v, slot, value);
}

// The play(port) held after "+" is settled by the announcement after it: a
// state answer goes on with record(port), a selected port with its gain.
void settle_held_play_port(top_view &v, bool in_state_answer)
{
    const int slot = PORT_SLOTS[1];
    const std::optional<std::string> held = std::move(v.held_play_port);
    v.held_play_port.reset();
    if (!held || !v.pending[slot])
        return;
    if (!in_state_answer)
        v.pending[slot].reset();
    else if (v.pending[slot]->asked)
        not_taken(v, slot, *held);
}

// Reads one datagram; an announcement updates the state, the changes under
// way and the list.
bool take_datagram(top_view &v, std::string &error)
{
    auctl_announcement ann;
    const int got = auctl_read_announcement(v.fd, ann, error);
    if (got <= 0)
        return got == 0;
    const auto &tags = auctl_state_tags();
    const int slot = static_cast<int>(std::find(tags.begin(), tags.end(), ann.element) - tags.begin());
    const std::string *before = auctl_state_value(v.state, ann.element);
    // The answer to our own "state" repeats what is known: not worth a line.
    const bool repeat = v.answer_left > 0 && before && *before == ann.value;
    v.answer_left = std::max(0, v.answer_left - 1);
    auctl_state_update(v.state, ann);
    // An answer to "state" (ours or another client's) is play(port),
    // record(port), record(gain), play(gain) back to back.
    const bool in_state_answer = v.previous == "play(port)" && ann.element == "record(port)";
    v.previous = ann.element;
    settle_held_play_port(v, in_state_answer);
    if (slot < 4)
        settle(v, slot, ann.value, in_state_answer);
    v.heard = auctl_steady::now();
    v.state_asked.reset();
    if (v.silent)
        v.notice.clear();
    v.silent = false;
    if (repeat)
        return true;
    const std::string time = auctl_timestamp(auctl_clock::now()).substr(11, 12);
    v.recent.push_front(time + " " + auctl_visible(ann.element) + " " + auctl_visible(ann.value));
    if (v.recent.size() > RECENT_LINES)
        v.recent.pop_back();
    return true;
}

// What time brings: "active" when due; "state" after a quiet spell or for
// a change long unannounced; "no daemon answers" when a "state" went
// unanswered, and then every change under way is not taken.
void keep_alive(top_view &v)
{
    const auto now = auctl_steady::now();
    if (now >= v.next_active) {
        v.next_active = now + std::chrono::duration_cast<auctl_steady::duration>(
                                  std::chrono::duration<double>(AUCTL_ACTIVE_PERIOD));
        send_text(v, "active");
    }
    if (v.state_asked && now - *v.state_asked >= NO_ANSWER) {
        v.state_asked.reset();
        for (size_t slot = 0; slot < v.pending.size(); ++slot)
            if (v.pending[slot]) {
                v.notice = slot_name(static_cast<int>(slot)) + " " + v.pending[slot]->target +
                           " was not taken: no daemon answers";
                v.pending[slot].reset();
            }
        v.silent = true;
        v.heard = now;  // ask again after a quiet spell
    }
    for (auto &change : v.pending)
        if (change && !change->asked && now - change->sent >= CONFIRM) {
            change->asked = true;
            ask_state(v);
        }
    if (now - v.heard >= (v.silent ? NO_ANSWER : QUIET))
        ask_state(v);
}

// The next moment keep_alive has something to do.
auctl_steady::time_point next_due(const top_view &v)
{
    auto due = std::min(v.next_active, v.heard + (v.silent ? NO_ANSWER : QUIET));
    if (v.state_asked)
        due = std::min(due, *v.state_asked + NO_ANSWER);
    for (const auto &change : v.pending)
        if (change && !change->asked)
            due = std::min(due, change->sent + CONFIRM);
    return due;
}

// The loop: waits for datagrams, keys and deadlines until q or a signal.
bool run_view(top_view &v, std::string &error)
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

int auctl_run_top(const auctl_request &req)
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
    top_view v{fd, req, {}, {}, 0, {}, {}, auctl_steady::now(), auctl_steady::now(),
               std::nullopt, 0, false, {}, std::nullopt};
    std::string error;
    const bool ok = run_view(v, error);
    endwin();
    delscreen(screen);
    close(fd);
    return ok ? 0 : auctl_fail(error);
}
