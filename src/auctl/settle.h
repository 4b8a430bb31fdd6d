// Whether the daemon took a change: told from its announcements alone.
//
// The daemon sends no replies. It announces what the mixer holds after a
// command, and nothing for a value it refused. Its announcements come in
// a few shapes, each sent back to back:
//   a gain command (set, add)  the gain
//   a port command (set, +)    the port, then the gain of that side
//   an answer to "state"       play(port), record(port), record(gain), play(gain)
//   another program's change   what differs, in the same order
// So an announcement of the changed element that continues another shape
// (record(port) after play(port), a gain after a port or after the record
// gain) answers something else; this matters where the value sent does not
// say what to expect: "+", the next port, and "add", a relative change.
// When nothing has answered, the caller asks for the state: then the
// element's value in the answer tells that the change was not taken.
#pragma once

#include <string>
#include <vector>

#include "datagram.h"

// A change sent to the daemon, and what its announcements told so far.
struct AuctlSettle {
    std::string tag;                          // the element changed: "play(port)"
    std::string value;                        // the value sent: "40", "line", "+"
    bool relative = false;                    // "add": any level of the element answers
    bool asked = false;                       // "state" went out to learn whether it took
    std::string previous;                     // the element announced last since the change
    std::vector<AuctlAnnouncement> answer;   // what the daemon announced for the change
    std::vector<AuctlAnnouncement> held;     // play(port) after "+", until the next one tells
    std::string now;                          // not_taken, unread: the element's value
    std::string reason;                       // refused: the daemon's reason
};

// Where a change stands.
enum class AuctlVerdict {
    open,       // nothing tells yet, or a port's answer still waits for its gain
    taken,      // the daemon announced the change: ANSWER holds what it announced for it
    not_taken,  // the daemon answered "state" and the element holds another value
    unread,     // the daemon announced the gain as -1: it could not read it back
    refused,    // the daemon's notice refused the change: REASON says why, ANSWER
                // holds a port it took before it refused the port's gain
};

// A change of TAG to VALUE; for a relative change VALUE is the signed amount.
AuctlSettle auctl_settle_start(const std::string &tag, const std::string &value, bool relative);

// Takes one announcement into S and says where the change stands; once it
// is not open, later announcements change nothing.
AuctlVerdict auctl_settle_take(AuctlSettle &s, const AuctlAnnouncement &ann);

// Takes the daemon's refusal of a message into S: the change is refused
// when the refusal names its element and value (ANSWER keeps a port
// already announced: the mixer refused the gain remembered for it); any
// other refusal (another controller's message) changes nothing.
AuctlVerdict auctl_settle_refused(AuctlSettle &s, const AuctlRefusal &refusal);

// Where the change stands when no more announcements will be waited for:
// taken when its answer began (a port whose gain did not come, a play port
// after "+" that nothing followed), open otherwise.
AuctlVerdict auctl_settle_end(AuctlSettle &s);
