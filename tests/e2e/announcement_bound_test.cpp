// No datagram makes the daemon announce more than its commands ask for:
// every input of the control fuzz corpus, and the line-end values that
// once made the daemon run its own announcements as commands for ever.
#include <dirent.h>
#include <fstream>
#include <sstream>

#include "announcement_bound.h"
#include "both_mixers.h"
#include "e2e.h"

namespace {

constexpr size_t LARGEST_DATAGRAM = 65507;

// The inputs of a corpus folder, in name order; "exit" ones left out,
// since they end the daemon as they should.
std::vector<std::pair<std::string, std::string>> corpus_inputs(const std::string &folder)
{
    std::vector<std::pair<std::string, std::string>> inputs;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return inputs;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(folder + "/" + entry->d_name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string datagram = bytes.str().substr(0, LARGEST_DATAGRAM);
        if (datagram.find("exit") == std::string::npos)
            inputs.emplace_back(entry->d_name, std::move(datagram));
    }
    closedir(dir);
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// The daemon's datagrams: announcements and notices.
bool said_by_a_daemon(const std::string &datagram)
{
    return is_announcement(datagram) || is_notice(datagram);
}

// The next announcement or notice, other datagrams skipped.
std::optional<std::string> next_said(const Controller &controller, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        auto datagram = controller.receive(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
        if (!datagram || said_by_a_daemon(*datagram))
            return datagram;
    }
    return std::nullopt;
}

// Everything the daemon announces or says within the period.
std::vector<std::string> said_for(const Controller &controller, std::chrono::milliseconds period)
{
    std::vector<std::string> said;
    const auto end = std::chrono::steady_clock::now() + period;
    while (auto datagram = next_said(controller, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     end - std::chrono::steady_clock::now())))
        said.push_back(*datagram);
    return said;
}

// Sends the datagram and then a good command; gives how many announcements
// and notices came before the good command's, leaving out the datagram
// itself when the controller hears it back looking like one of them.
int announcements_caused(const Controller &controller, const std::string &datagram,
                         const std::string &sentinel_value)
{
    controller.send(datagram);
    controller.command("set play(gain) " + sentinel_value);
    const std::string sentinel = "*/au_ctrl/* play(gain) " + sentinel_value;
    int count = 0;
    bool own_datagram_heard = false;
    while (auto a = next_said(controller, 5s)) {
        if (*a == sentinel)
            return count;
        if (*a == datagram && !own_datagram_heard) {
            own_datagram_heard = true;
            continue;
        }
        ++count;
    }
    return -1;  // the good command was never announced
}

// On the ALSA card the daemon also publishes at each change event the card
// reports, its own writes included; the bound is the same.
class AnnouncementBound : public BothMixersDaemon {};
NUV_ON_BOTH_MIXERS(AnnouncementBound);

}  // namespace

TEST_P(AnnouncementBound, NoDatagramMakesTheDaemonAnnounceMoreThanItsCommandsAskFor)
{
    // The two that once started storms, while the ports they name are
    // selected: a line end inside a value that is remembered for the port
    // and restored by the command after the line end. Each is given two
    // seconds, since a storm starts only once the daemon hears itself.
    const std::string storms[] = {
        "*/au_ctrl/* set record(gain) \"0\\n*/au_ctrl/* set record(port) microphone\"",
        "*/au_ctrl/* set play(gain) \"0\\r*/au_ctrl/* set play(port) headphone\"",
    };
    for (const std::string &datagram : storms) {
        SCOPED_TRACE(datagram);
        controller_.send(datagram);
        int announced = 0;
        for (const std::string &a : said_for(controller_, 2s))
            announced += a != datagram;
        EXPECT_LE(announced, announcement_allowance(datagram) + publisher_allowance(2));
    }

    const auto inputs = corpus_inputs(NUV_CONTROL_CORPUS);
    ASSERT_GT(inputs.size(), 10u) << "no corpus in " << NUV_CONTROL_CORPUS;
    int serial = 0;
    for (const auto &[name, datagram] : inputs) {
        SCOPED_TRACE(name);
        controller_.command("active");
        const auto start = std::chrono::steady_clock::now();
        // A sentinel level that differs from the one before it.
        const int caused = announcements_caused(controller_, datagram, std::to_string(++serial % 50 + 50));
        const long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_GE(caused, 0) << "the daemon stopped obeying";
        EXPECT_LE(caused, announcement_allowance(datagram) + publisher_allowance(seconds));
    }
    // Nothing goes on by itself once the publisher has announced the last level.
    std::this_thread::sleep_for(2500ms);
    while (controller_.receive(0ms)) {
    }
    EXPECT_EQ(said_for(controller_, 2500ms), std::vector<std::string>{});
    EXPECT_TRUE(daemon_->running());
}

// Two daemons on one group (one on the OSS mixer, one on an ALSA card)
// hear each other's notices: a message both refuse is said once by each,
// and neither answers the other's refusal, nor its start or its end.
TEST(AnnouncementBound, TwoDaemonsNeverAnswerEachOthersNotices)
{
    TestMixer oss(MixerKind::oss), card(MixerKind::alsa);
    Controller controller;
    std::optional<Daemon> first, second;
    oss.start(first, {}, {"--pid-file", "/var/tmp/first.pid"});
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << first->stderr_text();
    card.start(second, {}, {"--pid-file", "/var/tmp/second.pid"});
    ASSERT_EQ(controller.startup_announcements().size(), 4u) << second->stderr_text();
    controller.command("active");
    controller.command("set record(port) speaker");
    std::vector<std::string> said = said_for(controller, 2500ms);
    EXPECT_EQ(said.size(), 2u) << ::testing::PrintToString(said);
    for (const std::string &notice : said)
        EXPECT_EQ(notice.rfind("*/au_ctrl/* refused record(port) speaker ", 0), 0u) << notice;
    // The first one's end passes the second one by.
    first->send_signal(SIGTERM);
    ASSERT_TRUE(first->wait_exit(5s));
    said = said_for(controller, 2500ms);
    EXPECT_EQ(said, std::vector<std::string>{"*/au_ctrl/* ended " + std::to_string(first->pid()) + " signal SIGTERM"});
    for (Daemon *daemon : {&*first, &*second})
        EXPECT_EQ(daemon_errors(*daemon).find("ignored"), std::string::npos) << daemon_errors(*daemon);
    EXPECT_TRUE(second->running());
}
