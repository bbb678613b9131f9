#pragma once
// The request codes of station frames (the payload's code byte) that the server sends or
// acts on by name. The kinds of message they ask for, and a record's announcing event,
// stand in protocol/message_kinds.cpp; a worker's pending record request holds the code
// of a record kind.
namespace qel {

constexpr int kCodeStatus = 0x92;           // status poll; the station answers with its status message
constexpr int kCodeDischargeRecord = 0x93;  // the discharge record, asked for after kEventDischarged
constexpr int kCodeChargeRecord = 0x94;     // the charge record, asked for after kEventCharged
constexpr int kCodeDataBlock = 0x9E;
constexpr int kCodeChargeControl = 0xA1;

}  // namespace qel
