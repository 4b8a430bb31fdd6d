// Whether the daemon took a change, from its announcements alone.
#include "settle.h"

namespace {

// True when ELEMENT, announced right after PREVIOUS, continues the shape
// PREVIOUS began: an answer to "state" or a port command's answer.
bool continues(const std::string &previous, const std::string &element)
{
    if (element == "record(port)")
        return previous == "play(port)";
    if (element == "record(gain)")
        return previous == "record(port)";
    if (element == "play(gain)")
        return previous == "record(gain)" || previous == "play(port)";
    return false;
}

bool is_port(const std::string &tag)
{
    return tag == "record(port)" || tag == "play(port)";
}

// The gain of a port's side: "record(gain)" for "record(port)".
std::string gain_of(const std::string &port_tag)
{
    return port_tag.substr(0, port_tag.find('(')) + "(gain)";
}

// A port's answer began: its side's gain, right after it, completes it;
// anything else shows that no gain is coming.
auctl_verdict grow_answer(auctl_settle &s, const auctl_announcement &ann, bool cont)
{
    if (s.answer.size() == 1 && cont && ann.element == gain_of(s.answer.front().element))
        s.answer.push_back(ann);
    return auctl_verdict::taken;
}

// The play port held after "+": its gain right after it makes it the
// answer; record(port) shows it began an answer to "state".
auctl_verdict settle_held(auctl_settle &s, const auctl_announcement &ann, bool cont)
{
    std::vector<auctl_announcement> held = std::move(s.held);
    s.held.clear();
    if (ann.element == "play(gain)" && cont) {
        s.answer = std::move(held);
        s.answer.push_back(ann);
        return auctl_verdict::taken;
    }
    if (ann.element == "record(port)" && cont) {
        if (!s.asked)
            return auctl_verdict::open;
        s.now = held.front().value;
        return auctl_verdict::not_taken;
    }
    s.answer = std::move(held);  // it stood alone
    return auctl_verdict::taken;
}

// An announcement of the changed element itself.
auctl_verdict settle_element(auctl_settle &s, const auctl_announcement &ann, bool cont)
{
    const bool port = is_port(s.tag);
    // -1 is the daemon's word for a gain it could not read back after
    // writing it: whether the value took is not known.
    if (!port && ann.value == "-1" && s.value != "-1" && !(s.relative && cont && !s.asked)) {
        s.now = ann.value;
        return auctl_verdict::unread;
    }
    const bool expected = s.relative || s.value == "+";
    if (expected ? !cont : ann.value == s.value) {
        if (s.tag == "play(port)" && s.value == "+") {
            s.held = {ann};  // play(port) also begins an answer to "state"
            return auctl_verdict::open;
        }
        s.answer = {ann};
        return port ? auctl_verdict::open : auctl_verdict::taken;
    }
    if (!s.asked)
        return auctl_verdict::open;
    s.now = ann.value;  // the answer to "state": the element holds another value
    return auctl_verdict::not_taken;
}

}  // namespace

auctl_settle auctl_settle_start(const std::string &tag, const std::string &value, bool relative)
{
    auctl_settle s;
    s.tag = tag;
    s.value = value;
    s.relative = relative;
    return s;
}

auctl_verdict auctl_settle_take(auctl_settle &s, const auctl_announcement &ann)
{
    const bool cont = continues(s.previous, ann.element);
    s.previous = ann.element;
    if (!s.answer.empty())
        return grow_answer(s, ann, cont);
    if (!s.held.empty())
        return settle_held(s, ann, cont);
    if (ann.element != s.tag)
        return auctl_verdict::open;
    return settle_element(s, ann, cont);
}

auctl_verdict auctl_settle_end(auctl_settle &s)
{
    if (!s.held.empty()) {
        s.answer = std::move(s.held);
        s.held.clear();
    }
    return s.answer.empty() ? auctl_verdict::open : auctl_verdict::taken;
}
