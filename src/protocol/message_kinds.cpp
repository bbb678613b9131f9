#include "protocol/message_kinds.h"

#include "protocol/class_codes.h"
#include "protocol/event_codes.h"
#include "protocol/notifier.h"
#include "protocol/record_decoders.h"
#include "protocol/request_codes.h"

namespace qel {

namespace {

using enum MessageHandling;

// One row per kind. A frame is handled by every row it matches, top to bottom.
constexpr MessageKind kKinds[] = {
    // name, class, code, announced by, monitor block, handling, decoder
    {"data block", kAnyClass, kCodeDataBlock, 0, 0, DataBlock, nullptr},
    {"service reply", kClass79, kAnyCode, 0, 0, ServiceReply, nullptr},
    {"monitor reply", kClass7A, kAnyCode, 0, 0, MonitorReply, nullptr},
    {"status", kClassPoll, kCodeStatus, 0, 0, Status, nullptr},
    {"charge record", kClassPoll, kCodeChargeRecord, kEventCharged, kNotifyChargeBlock, Record, DecodeChargeRecord},
    {"discharge record", kClassPoll, kCodeDischargeRecord, kEventDischarged, kNotifyDischargeBlock, Record,
     DecodeDischargeRecord},
};

}  // namespace

std::span<const MessageKind> MessageKinds()
{
    return kKinds;
}

const MessageKind* RecordKindRequestedBy(int code)
{
    for (const MessageKind& k : kKinds)
        if (k.handling == Record && code != 0 && k.code == code)
            return &k;
    return nullptr;
}

const MessageKind* RecordKindAnnouncedBy(int eventCode)
{
    for (const MessageKind& k : kKinds)
        if (k.handling == Record && eventCode != 0 && k.announcedBy == eventCode)
            return &k;
    return nullptr;
}

}  // namespace qel
