// How many announcements (and notices: refusals, the daemon's end) the
// daemon may send for what it was sent: the bound that keeps one datagram
// from starting a storm. Header only, so that
// the end-to-end tests and the fuzz targets (built apart, with clang) share
// one definition.
#pragma once

#include <string>

// No command announces more than four elements: "state" announces all
// four (and many "state" requests share one answer), a port its new value
// and that port's gain.
constexpr int ANNOUNCEMENTS_PER_COMMAND = 4;
// A message the daemon refuses is said once on the group, and "exit" says
// the end once; a message says nothing else. So any message addressed to
// the daemon ("add" too, which announces one element or is refused) may
// cost one datagram besides the elements it announces. A port command that
// is refused after its port was announced (the device refuses the port's
// gain) costs three, within the four of a command. The daemon never
// answers a notice it hears (its own, or another daemon's): they are no
// commands, so a refusal cannot start a storm between two daemons.
constexpr int NOTICES_PER_MESSAGE = 1;
// A publisher run announces each of the four elements at most once.
constexpr int ANNOUNCEMENTS_PER_PUBLICATION = 4;

// The announcements and notices a datagram's messages may ask for: each
// line of it is a message of its own; a line that holds the address word
// may be refused, and one whose command word announces ("set", "state")
// may announce up to four elements as well.
inline int announcement_allowance(const std::string &datagram)
{
    int allowance = 0;
    std::string::size_type begin = 0;
    while (begin <= datagram.size()) {
        std::string::size_type end = datagram.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = datagram.size();
        const std::string line = datagram.substr(begin, end - begin);
        if (line.find("/au_ctrl/") != std::string::npos) {
            allowance += NOTICES_PER_MESSAGE;
            if (line.find("set") != std::string::npos || line.find("state") != std::string::npos)
                allowance += ANNOUNCEMENTS_PER_COMMAND;
        }
        begin = end + 1;
    }
    return allowance;
}

// The publisher's share over a period of whole seconds (it runs once a
// second, so a period of n seconds holds at most n + 1 runs).
inline int publisher_allowance(long seconds)
{
    return static_cast<int>(seconds + 1) * ANNOUNCEMENTS_PER_PUBLICATION;
}
