#pragma once
// Where the frame writer, the receive framers, the dispatcher and the poll scheduler count
// what happens on each station's link. Slots outside 0..99 are ignored.
namespace qel {

class LinkCounters {
public:
    virtual ~LinkCounters() = default;
    virtual void requestSent(int slot) = 0;
    virtual void frameReceived(int slot) = 0;
    virtual void pollAnswered(int slot) = 0;
    virtual void pollUnanswered(int slot) = 0;
    // A poll cycle is complete.
    virtual void cycleEnded() = 0;
};

}  // namespace qel
