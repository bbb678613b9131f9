#pragma once
// The command codes of the local monitor client, in one table: what the monitor channel
// takes from a command record of each code, the pending code it sets, and the station
// command the sequencer sends for it at the next poll tick (to every station). A code
// not in the table sets nothing.
#include "protocol/class_codes.h"
#include "protocol/request_codes.h"

namespace qel {

// What a command record gives besides its code.
enum class MonitorTakes {
    Nothing,
    Parameters,             // P1, P2, P3
    Selector,               // the selector value
    SelectorAndParameters,  // the selector value, P1, P2, P3
    Block16,                // P0 from the P1 field; the low byte of each of the first 16 data values
    Block48,                // P0 from the P1 field; the low 16 bits of each of the 24 data values
};
// The selector nibble of the station command: 1, or the selector value of the last 0x101
// or 0x102 record.
enum class MonitorSelector { One, Monitor };
// The layout of the station command and where its parameters come from.
enum class MonitorArgs {
    None,           // no station command (code 11): the sequencer only clears it
    Fixed,          // short command, P1 and P2 from the row
    MonitorP1P2,    // short command, P1 and P2 from the monitor
    MonitorP1P2P3,  // three-parameter command, P1 to P3 from the monitor
    MonitorP1,      // three-parameter command, P1 from the monitor, P2 = P3 = 0
    Block,          // block command, P1 = P0, row.p1 data bytes of the monitor's block
};

struct MonitorCommand {
    int code;     // in the command record
    int pending;  // the pending code it sets
    MonitorTakes takes;
    MonitorSelector selector;
    int cls, stationCode;
    MonitorArgs args;
    int p1, p2;
};

constexpr int kMonitorStopCharge = 1;            // also the service window's upper STOP
constexpr int kMonitorStartCharge = 2;           // also the service window's PUSK
constexpr int kMonitorSelect = 0x101;            // sets the selector value the 0x7A commands carry
constexpr int kMonitorSelectWithValues = 0x102;  // the same, with P1 to P3
constexpr int kMonitorBlock48Record = 0xB09F;    // a 48-byte block; pending as kMonitorBlock48
constexpr int kMonitorBlock48 = 0xA09F;

// clang-format off
constexpr MonitorCommand kMonitorCommands[] = {
    // record  pending  takes                                 selector                  class     station code          args                         p1  p2
    {kMonitorStopCharge, kMonitorStopCharge, MonitorTakes::Nothing, MonitorSelector::One, kClass79, kCodeChargeControl, MonitorArgs::Fixed, 0, 7},
    {kMonitorStartCharge, kMonitorStartCharge, MonitorTakes::Nothing, MonitorSelector::One, kClass79, kCodeChargeControl, MonitorArgs::Fixed, 0, 0x0101},
    {4,      4,       MonitorTakes::Nothing,                MonitorSelector::One,     kClass79, kCodeChargeControl,   MonitorArgs::Fixed,          2,  0x0102},
    {10,     10,      MonitorTakes::Nothing,                MonitorSelector::One,     kClass79, kCodeChargeControl,   MonitorArgs::Fixed,          0,  10},
    {11,     11,      MonitorTakes::Nothing,                MonitorSelector::One,     0,        0,                    MonitorArgs::None,           0,  0},
    {20,     20,      MonitorTakes::Nothing,                MonitorSelector::One,     kClass79, kCodeChargeControl,   MonitorArgs::Fixed,          0,  20},
    {30,     30,      MonitorTakes::Nothing,                MonitorSelector::One,     kClass79, 0xA0,                 MonitorArgs::Fixed,          1,  2},
    {kMonitorSelect, kMonitorSelect, MonitorTakes::Selector, MonitorSelector::Monitor, kClass7A, 0x01,                MonitorArgs::Fixed,          0,  0},
    {kMonitorSelectWithValues, kMonitorSelectWithValues, MonitorTakes::SelectorAndParameters,
                                                            MonitorSelector::Monitor, kClass7A, 0x02,                 MonitorArgs::MonitorP1P2,    0,  0},
    {0x83,   0x83,    MonitorTakes::Parameters,             MonitorSelector::Monitor, kClass7A, 0x83,                 MonitorArgs::MonitorP1P2,    0,  0},
    {0xA3,   0xA3,    MonitorTakes::Parameters,             MonitorSelector::One,     kClass79, 0xA3,                 MonitorArgs::MonitorP1P2P3,  0,  0},
    {0xA6,   0xA6,    MonitorTakes::Parameters,             MonitorSelector::One,     kClass79, 0xA6,                 MonitorArgs::MonitorP1P2P3,  0,  0},
    {0x9E,   0x9E,    MonitorTakes::Parameters,             MonitorSelector::One,     kClass79, kCodeDataBlock,       MonitorArgs::MonitorP1,      0,  0},
    {0x93,   0x93,    MonitorTakes::Parameters,             MonitorSelector::One,     kClass79, kCodeDischargeRecord, MonitorArgs::Fixed,          0,  0},
    {0x94,   0x94,    MonitorTakes::Parameters,             MonitorSelector::One,     kClass79, kCodeChargeRecord,    MonitorArgs::Fixed,          0,  0},
    {0xA09C, 0xA09C,  MonitorTakes::Block16,                MonitorSelector::Monitor, kClass7A, 0x9C,                 MonitorArgs::Block,          16, 0},
    {kMonitorBlock48Record, kMonitorBlock48, MonitorTakes::Block48, MonitorSelector::One, kClass79, 0x9F,             MonitorArgs::Block,          48, 0},
};
// clang-format on

// The row of a command record's code, or nullptr.
constexpr const MonitorCommand* FindMonitorRecord(int code)
{
    for (const MonitorCommand& c : kMonitorCommands)
        if (c.code == code)
            return &c;
    return nullptr;
}
// The row of a pending code, or nullptr.
constexpr const MonitorCommand* FindMonitorPending(int pending)
{
    for (const MonitorCommand& c : kMonitorCommands)
        if (c.pending == pending)
            return &c;
    return nullptr;
}

}  // namespace qel
