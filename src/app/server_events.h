#pragma once
// The server's own events in the event table: its start and its stop, under its own
// personnel and serial numbers.
#include "db/record_writers.h"
#include "protocol/event_codes.h"

namespace qel {

inline void RecordServerEvent(RecordWriters& writers, int ksob)
{
    writers.AddEvent(
        {.age = -1, .tabNum = kServerTabNum, .fabNum = kServerFabNum, .eventCode = ksob, .parameter1 = -1});
}

}  // namespace qel
