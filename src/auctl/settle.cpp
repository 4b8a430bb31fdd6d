// Whether the daemon took a change, from its announcements alone.
#include "settle.h"

#include "protocol.h"

namespace {

// True for a port's tag.
bool is_port(const std::string &tag)
{
    const int element = protocol_element_named(tag);
    return element >= 0 && PROTOCOL_ELEMENT_TABLE[element].port;
}

// The gain of an element's side: "record(gain)" for "record(port)"; empty
// for a tag the protocol does not have.
std::string gain_of(const std::string &tag)
{
    const int element = protocol_element_named(tag);
    return element < 0 ? "" : PROTOCOL_ELEMENT_TABLE[protocol_gain_element(PROTOCOL_ELEMENT_TABLE[element].side)].tag;
}

// True when ELEMENT, announced right after PREVIOUS, continues the shape
// PREVIOUS began: an answer to "state" (the announced elements in the
// protocol's order) or a port command's answer (the port, then its side's
// gain).
bool continues(const std::string &previous, const std::string &element)
{
    const int before = protocol_element_named(previous);
    const int after = protocol_element_named(element);
    if (before < 0 || after < 0 || after >= ANNOUNCED_ELEMENTS)
        return false;
    return after == before + 1 || (is_port(previous) && element == gain_of(previous));
}

// True for the element that "state" announces first: announced alone, it
// may be the answer to "+" or the beginning of an answer to "state".
bool begins_state_answer(const std::string &tag)
{
    return protocol_element_named(tag) == 0;
}

// A port's answer began: its side's gain, right after it, completes it;
// anything else shows that no gain is coming.
AuctlVerdict grow_answer(AuctlSettle &s, const AuctlAnnouncement &ann, bool cont)
{
    if (s.answer.size() == 1 && cont && ann.element == gain_of(s.answer.front().element))
        s.answer.push_back(ann);
    return AuctlVerdict::taken;
}

// The play port held after "+": its gain right after it makes it the
// answer; the next element of "state" (record(port)) shows it began an
// answer to "state".
AuctlVerdict settle_held(AuctlSettle &s, const AuctlAnnouncement &ann, bool cont)
{
    std::vector<AuctlAnnouncement> held = std::move(s.held);
    s.held.clear();
    if (ann.element == gain_of(held.front().element) && cont) {
        s.answer = std::move(held);
        s.answer.push_back(ann);
        return AuctlVerdict::taken;
    }
    if (cont) {
        if (!s.asked)
            return AuctlVerdict::open;
        s.now = held.front().value;
        return AuctlVerdict::not_taken;
    }
    s.answer = std::move(held);  // it stood alone
    return AuctlVerdict::taken;
}

// An announcement of the changed element itself.
AuctlVerdict settle_element(AuctlSettle &s, const AuctlAnnouncement &ann, bool cont)
{
    const bool port = is_port(s.tag);
    // -1 is the daemon's word for a gain it could not read back after
    // writing it: whether the value took is not known.
    if (!port && ann.value == "-1" && s.value != "-1" && !(s.relative && cont && !s.asked)) {
        s.now = ann.value;
        return AuctlVerdict::unread;
    }
    const bool expected = s.relative || s.value == "+";
    if (expected ? !cont : ann.value == s.value) {
        if (begins_state_answer(s.tag) && s.value == "+") {
            s.held = {ann};  // play(port) also begins an answer to "state"
            return AuctlVerdict::open;
        }
        s.answer = {ann};
        return port ? AuctlVerdict::open : AuctlVerdict::taken;
    }
    if (!s.asked)
        return AuctlVerdict::open;
    s.now = ann.value;  // the answer to "state": the element holds another value
    return AuctlVerdict::not_taken;
}

}  // namespace

AuctlSettle auctl_settle_start(const std::string &tag, const std::string &value, bool relative)
{
    AuctlSettle s;
    s.tag = tag;
    s.value = value;
    s.relative = relative;
    return s;
}

AuctlVerdict auctl_settle_take(AuctlSettle &s, const AuctlAnnouncement &ann)
{
    const bool cont = continues(s.previous, ann.element);
    s.previous = ann.element;
    if (!s.answer.empty())
        return grow_answer(s, ann, cont);
    if (!s.held.empty())
        return settle_held(s, ann, cont);
    if (ann.element != s.tag)
        return AuctlVerdict::open;
    return settle_element(s, ann, cont);
}

AuctlVerdict auctl_settle_refused(AuctlSettle &s, const AuctlRefusal &refusal)
{
    if (!s.held.empty() || refusal.element != s.tag || refusal.value != s.value)
        return AuctlVerdict::open;
    s.reason = refusal.reason;
    return AuctlVerdict::refused;
}

AuctlVerdict auctl_settle_end(AuctlSettle &s)
{
    if (!s.held.empty()) {
        s.answer = std::move(s.held);
        s.held.clear();
    }
    return s.answer.empty() ? AuctlVerdict::open : AuctlVerdict::taken;
}
