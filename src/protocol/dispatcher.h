#pragma once
// The message dispatcher: every good station frame lands here. It keeps the worker state
// records up to date, records events, charge and discharge results, forwards what the
// monitor client needs and writes the service-list traces the operator switched on.
// It sends nothing to the stations: the poll scheduler reads the pending record request.
#include <cstdint>

#include "protocol/frame_codec.h"
#include "protocol/senders.h"  // the message codes

namespace qel {

class WorkerLookup;
class WorkerStates;
class RecordSink;
class Notifier;
class LinkCounters;
class StationLookup;
struct Views;
struct TraceFlags;

// Message classes and codes the dispatcher acts on.
constexpr int kClassPoll = 0xC1;
constexpr int kClassService79 = 0x79;
constexpr int kClassService7A = 0x7A;
// Event codes with a meaning for the server.
constexpr int kEventCharged = 0x3404;       // a charge record is waiting at the station
constexpr int kEventDischarged = 0x3502;    // a discharge record is waiting at the station
constexpr int kEventChargeRecord = 0x3414;  // written by the server when a charge record arrives

class Dispatcher : public FrameDispatcher {
public:
    Dispatcher(WorkerLookup& directory, WorkerStates& states, RecordSink& writers, Notifier& notifier,
               const StationLookup& table, Views& views, const TraceFlags& flags, int& receivedMessages);

    // payloadLength below 2 is ignored. Only the received payload bytes are read: a field
    // the declared length asks for beyond them reads as 0.
    void DispatchFrame(const std::uint8_t* header, int payloadLength, const std::uint8_t* payload, int slot) override;
    // Where a status that answers an outstanding poll is counted; none by default.
    void setLinks(LinkCounters* links) { links_ = links; }

private:
    struct Message;
    void trace(const char* format, ...) const;
    void status(const Message& m, int worker, int slot);
    void chargeRecord(const Message& m, int worker);
    void dischargeRecord(const Message& m, int worker);

    WorkerLookup& directory_;
    WorkerStates& states_;
    RecordSink& writers_;
    Notifier& notifier_;
    const StationLookup& table_;
    Views& views_;
    const TraceFlags& flags_;
    int& received_;
    LinkCounters* links_ = nullptr;
};

}  // namespace qel
