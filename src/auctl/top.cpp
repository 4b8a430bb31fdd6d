// auctl top: a full-screen live view of the daemon on ncurses, in the
// manner of a mixer program: a bar per gain, the selected ports, the last
// announcements; the keys change gains and ports. It keeps the daemon
// alive while it runs and redraws on every announcement.
#include <curses.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>

#include "commands.h"
#include "link.h"
#include "listen.h"
#include "output.h"
#include "state.h"

namespace {

constexpr size_t RECENT_LINES = 8;  // announcements kept for the screen
constexpr int GAIN_SLOTS[2] = {1, 3};  // record(gain) and play(gain) in auctl_state

// Everything the screen shows and the keys act on.
struct top_view {
    int fd;                                // the listening socket
    const auctl_request &req;              // group and port
    auctl_state state;                     // as the announcements tell it
    int selected = 0;                      // 0: the record gain, 1: the play gain
    std::deque<std::string> recent;        // the last announcements, newest first
    std::string notice;                    // a line about the daemon or a failure
    auctl_steady::time_point next_active;  // when the next "active" goes out
    auctl_steady::time_point answer_due;   // when the first answer is overdue
    bool answered = false;                 // an announcement has come
};

// The gain in slot I as a number, or -1 while it is unknown or no number.
int gain_of(const top_view &v, int i)
{
    const std::string &text = v.state.value[GAIN_SLOTS[i]];
    if (!v.state.known[GAIN_SLOTS[i]] || text.empty() || text.size() > 3 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::min(std::atoi(text.c_str()), 100);
}

// One gain: a marker when selected, its name, a bar and the number.
void draw_gain(const top_view &v, int row, int i)
{
    const char *name = i == 0 ? "record gain" : "play gain";
    const int gain = gain_of(v, i);
    const int width = std::max(10, COLS - 26);
    mvprintw(row, 1, "%s %-12s[", v.selected == i ? ">" : " ", name);
    const int filled = gain < 0 ? 0 : gain * width / 100;
    for (int x = 0; x < width; ++x)
        addch(x < filled ? '#' : '.');
    if (gain < 0)
        printw("] %s", auctl_visible(v.state.value[GAIN_SLOTS[i]]).c_str());
    else
        printw("] %3d", gain);
}

void draw(const top_view &v)
{
    erase();
    mvprintw(0, 1, "auctl top: nuv_audioctl on %s", auctl_endpoint_text(v.req.ep).c_str());
    draw_gain(v, 2, 0);
    draw_gain(v, 3, 1);
    mvprintw(5, 3, "record port  %s", auctl_visible(v.state.value[0]).c_str());
    mvprintw(6, 3, "play port    %s", auctl_visible(v.state.value[2]).c_str());
    mvprintw(8, 1, "Last announcements");
    int row = 9;
    for (const std::string &line : v.recent)
        mvprintw(row++, 3, "%s", line.c_str());
    if (!v.notice.empty())
        mvprintw(LINES - 2, 1, "%s", v.notice.c_str());
    mvprintw(LINES - 1, 1, "Left/Right choose  Up/Down change  PgUp/PgDn by 10  r/p next port  q quit");
    refresh();
}

// Sends a command text; a failure shows on the screen.
void send_text(top_view &v, const std::string &text)
{
    std::string error;
    if (!auctl_send_command(v.fd, v.req.ep, text, error))
        v.notice = error;
}

// Changes the selected gain by STEP, from the value last known.
void change_gain(top_view &v, int step)
{
    const int gain = gain_of(v, v.selected);
    if (gain < 0) {
        v.notice = "the gain is not known yet";
        return;
    }
    const int target = std::clamp(gain + step, 0, 100);
    const int slot = GAIN_SLOTS[v.selected];
    v.state.value[slot] = std::to_string(target);  // so that a quick second key goes on from here
    send_text(v, auctl_set_text(auctl_state_tags()[slot], v.state.value[slot]));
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
    case 'r': send_text(v, "set record(port) +"); break;
    case 'p': send_text(v, "set play(port) +"); break;
    default: break;
    }
    return true;
}

// Reads one datagram; an announcement updates the state and the list.
bool take_datagram(top_view &v, std::string &error)
{
    std::string datagram;
    if (!auctl_receive(v.fd, datagram, error))
        return false;
    auctl_announcement ann;
    if (!auctl_parse_announcement(datagram, ann))
        return true;
    auctl_state_update(v.state, ann);
    const std::string time = auctl_timestamp(auctl_clock::now()).substr(11, 12);
    v.recent.push_front(time + " " + auctl_visible(ann.element) + " " + auctl_visible(ann.value));
    if (v.recent.size() > RECENT_LINES)
        v.recent.pop_back();
    if (!v.answered)
        v.notice.clear();
    v.answered = true;
    return true;
}

// Sends "active" when it is due; without an answer yet, asks for the state too.
void keep_alive(top_view &v)
{
    const auto now = auctl_steady::now();
    if (!v.answered && now >= v.answer_due && v.notice.empty())
        v.notice = "no daemon answered; waiting for it";
    if (now < v.next_active)
        return;
    v.next_active = auctl_seconds_from_now(AUCTL_ACTIVE_PERIOD);
    send_text(v, "active");
    if (!v.answered)
        send_text(v, "state");
}

// The loop: waits for datagrams, keys and deadlines until q or a signal.
bool run_view(top_view &v, std::string &error)
{
    bool running = true;
    while (running && !auctl_stop_requested) {
        keep_alive(v);
        draw(v);
        pollfd pfds[2] = {{v.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        auto deadline = v.next_active;
        if (!v.answered && v.answer_due > auctl_steady::now())
            deadline = std::min(deadline, v.answer_due);
        if (poll(pfds, 2, auctl_poll_timeout(deadline)) < 0)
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
    top_view v{fd, req, {}, 0, {}, {}, auctl_steady::now(),
               auctl_seconds_from_now(req.answer_timeout), false};
    std::string error;
    const bool ok = run_view(v, error);
    endwin();
    delscreen(screen);
    close(fd);
    return ok ? 0 : auctl_fail(error);
}
