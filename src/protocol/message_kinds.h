#pragma once
// The kinds of message a station sends, in one table (message_kinds.cpp): for each, the
// class and code it comes with, the request code that asks for it, the status event
// that announces it, and how it is decoded and where it goes. The dispatcher handles a
// frame by the rows it matches, the poll scheduler asks for a pending record by its row,
// and the console's test status announces a record through the same rows.
//
// A new kind of station record is one row here, one decoder (record_decoders.cpp, its
// result in common/station_records.h), one writer (db/station_record_writers.cpp) and
// its table in db/schema.sql.
#include <span>
#include <string_view>

#include "common/station_records.h"
#include "protocol/station_payload.h"

namespace qel {

// What the dispatcher does with a frame of a kind.
enum class MessageHandling {
    Status,        // the cell's state, the event it reports and the record that event announces
    Record,        // a record asked for: decoded and handed to its writer; the request is done
    DataBlock,     // its 48 data bytes go on to the monitor
    ServiceReply,  // a reply to a command of selector 1: its code, and a record's 32 bytes, to the monitor
    MonitorReply,  // a reply to a command with the monitor's selector: its code and words 5 and 7 to the monitor
};

constexpr int kAnyClass = -1;
constexpr int kAnyCode = -1;

struct MessageKind {
    std::string_view name;
    int cls;   // the class byte it comes with; kAnyClass: whatever the class
    int code;  // the code byte it comes with, and the request code that asks for a record; kAnyCode: any
    // The status event that announces a record: the worker's next visit asks for it. 0: none.
    int announcedBy;
    // The monitor's tag for the record's 32 bytes when the record comes as a reply of
    // class 0x79. 0: none.
    unsigned monitorBlock;
    MessageHandling handling;
    StationRecord (*decode)(const Payload&);  // a record's decoder; null for the other kinds

    bool matches(int frameClass, int frameCode) const
    {
        return (cls == kAnyClass || cls == frameClass) && (code == kAnyCode || code == frameCode);
    }
};

// Every kind, in the order the dispatcher handles the rows a frame matches.
std::span<const MessageKind> MessageKinds();
// The record kind that request code asks for; null when none does (0 among them).
const MessageKind* RecordKindRequestedBy(int code);
// The record kind that status event announces; null when none does (0 among them).
const MessageKind* RecordKindAnnouncedBy(int eventCode);

}  // namespace qel
