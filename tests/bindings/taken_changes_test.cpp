// On an ALSA card, another program's change reaches the daemon as an event,
// and any read of the card takes pending events in. A read made for a
// command's answer or in the middle of a publication may so use up the
// event of a change that is not yet announced: the daemon must publish it
// at once all the same, not leave it to the one-second look.
#include <chrono>
#include <functional>
#include <ostream>
#include <utility>

#include "bindings_fixture.h"
#include "bindings_internal.h"
#include "mixer.h"

// The publication's reads go through a reader of the test's, so that a test
// can change the card right after the publisher read the recording source
// and before it reads the rest: the moment another program's change can come.
namespace {
std::function<void()> after_next_port_read;  // run once, after the next read of the source

int read_then_change(int element)
{
    const int value = read_element(element);
    if (element == RECORD_PORT && after_next_port_read)
        std::exchange(after_next_port_read, nullptr)();
    return value;
}
}  // namespace

namespace {

// Another program's change, made at a moment when a read of the daemon's
// own takes its event in, and what the daemon must then announce.
struct TakenChange {
    const char *name;
    const char *change;       // a state line of the card, set from outside
    bool amid_publication;    // made right after the publisher read the source; else before the script
    const char *script;       // what the daemon does meanwhile
    const char *announced;    // the change's announcement
};

void PrintTo(const TakenChange &row, std::ostream *out)
{
    *out << row.name;
}

// Ends a wait that has lasted its time.
void time_is_up(ClientData data)
{
    *static_cast<bool *>(data) = true;
}

class TakenChangeTest : public BindingsTest, public testing::WithParamInterface<TakenChange> {
protected:
    // Runs the event loop until the announcement has been made or the time
    // is up; true when it was made.
    bool announced_within(const std::string &announcement, std::chrono::milliseconds within)
    {
        bool up = false;
        Tcl_TimerToken guard = Tcl_CreateTimerHandler(static_cast<int>(within.count()), time_is_up, &up);
        bool made = false;
        while (!made && !up) {
            for (const std::string &one : announcements())
                made = made || one == announcement;
            if (!made)
                Tcl_DoOneEvent(TCL_ALL_EVENTS);
        }
        Tcl_DeleteTimerHandler(guard);
        return made;
    }
};

TEST_P(TakenChangeTest, IsAnnouncedAtOnceThoughItsEventWasUsedUp)
{
    const TakenChange &row = GetParam();
    attach_card();
    next_tick();  // the one-second look is now a second away
    announcements();
    publisher.read = read_then_change;
    if (row.amid_publication)
        after_next_port_read = [this, &row] { card().set(row.change); };
    else
        card().set(row.change);
    ASSERT_EQ(eval(row.script), TCL_OK) << result();
    // A change on a card is announced within the burst interval (20 ms);
    // half a second is long enough for a busy machine and still well before
    // the one-second look, which would announce it too.
    EXPECT_TRUE(announced_within(row.announced, std::chrono::milliseconds(500)));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TakenChangeTest,
    testing::Values(
        // The gain command's read of the card takes in the volume's change.
        TakenChange{"command_read_back", "pcm 255 255", false, "set record(gain) 40", "play(gain) 100"},
        // The source changes once the publication has read it; its next
        // read takes the change in.
        TakenChange{"publication_reads", "source line", true, "audio_state", "record(port) line"}),
    RowName());

}  // namespace
