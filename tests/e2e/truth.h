// The rule every announcement keeps: what the daemon last announced of an
// element is what the mixer holds. A test feeds a view the announcements a
// controller saw and asks it whether they still agree with the mixer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "both_mixers.h"

class AnnouncedView {
public:
    explicit AnnouncedView(const std::vector<std::string> &announcements = {}) { take(announcements); }

    // Takes announcements in the order seen ("*/au_ctrl/* record(gain) 40");
    // the last one of each element counts.
    void take(const std::vector<std::string> &announcements)
    {
        const std::string address = "*/au_ctrl/* ";
        for (const std::string &a : announcements) {
            if (a.compare(0, address.size(), address) != 0)
                continue;
            const std::string rest = a.substr(address.size());
            const auto space = rest.find(' ');
            if (space != std::string::npos)
                last_[rest.substr(0, space)] = rest.substr(space + 1);
        }
    }

    // The last value announced for an element, "" when none was.
    std::string operator[](const std::string &element) const
    {
        const auto it = last_.find(element);
        return it == last_.end() ? "" : it->second;
    }

    // Where the last announcements differ from what the mixer holds: the
    // recording source, the level of that source and the playback volume.
    // "" when they all agree.
    std::string disagreement(const TestMixer &mixer) const
    {
        std::string differs;
        const std::string source = mixer.source();
        if ((*this)["record(port)"] != (source == "none" ? "invalid" : source))
            differs += "record(port) " + (*this)["record(port)"] + " but the mixer records from " + source + "; ";
        if (source != "none")
            differs += level_disagreement(mixer, "record(gain)", TestMixer::control_of(source));
        differs += level_disagreement(mixer, "play(gain)", "pcm");
        return differs;
    }

private:
    // "" when the level announced for the element is what the control holds.
    std::string level_disagreement(const TestMixer &mixer, const std::string &element,
                                   const std::string &control) const
    {
        const std::string said = (*this)[element];
        if (!said.empty() && said.find_first_not_of("0123456789") == std::string::npos
            && mixer.holds_level(control, std::stoi(said)))
            return "";
        return element + " " + said + " but " + mixer.held(control) + "; ";
    }

    std::map<std::string, std::string> last_;  // element -> last announced value
};
