#pragma once
// The message dispatcher: every good station frame lands here. It handles each frame by
// the kinds of message it matches (protocol/message_kinds.h): it keeps the worker state
// records up to date, records events and the stations' records, forwards what the
// monitor client needs and writes the service-list traces the operator switched on.
// It sends nothing to the stations: the poll scheduler reads the pending record request.
#include <cstdint>

#include "common/station_records.h"
#include "protocol/class_codes.h"
#include "protocol/event_codes.h"
#include "protocol/frame_codec.h"
#include "protocol/request_codes.h"

namespace qel {

class WorkerLookup;
class WorkerStates;
class RecordSink;
class Notifier;
class LinkCounters;
class StationLookup;
class Payload;
struct MessageKind;
struct StatusMessage;
struct Views;
struct TraceFlags;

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
    void handle(const MessageKind& kind, const Message& m, const Payload& p, int worker, int slot);
    void status(const Message& m, const StatusMessage& s, int worker, int slot);
    void record(const Message& m, const StationRecord& record, int worker);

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
