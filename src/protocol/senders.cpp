#include "protocol/senders.h"

#include <cstring>

namespace qel {

namespace {
void putU16(std::uint8_t* p, int value)
{
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// The station command of each monitor command code. The 0x7A commands carry the
// selector value of the last 0x101 / 0x102 record; all others go out with nibble 1.
enum class Selector { One, Monitor };
enum class Args {
    Fixed,          // short command, P1 and P2 from the row
    MonitorP1P2,    // short command, P1 and P2 from the monitor
    MonitorP1P2P3,  // three-parameter command, P1 to P3 from the monitor
    MonitorP1,      // three-parameter command, P1 from the monitor, P2 = P3 = 0
    Block,          // block command, P1 = P0, row.p1 data bytes of the monitor's block
};
struct MonitorRow {
    int pending;
    Selector selector;
    int cls, code;
    Args args;
    int p1, p2;
};
constexpr MonitorRow kMonitorCommands[] = {
    {1, Selector::One, kMonitorClass79, kCodeChargeControl, Args::Fixed, 0, 7},
    {2, Selector::One, kMonitorClass79, kCodeChargeControl, Args::Fixed, 0, 0x0101},
    {4, Selector::One, kMonitorClass79, kCodeChargeControl, Args::Fixed, 2, 0x0102},
    {10, Selector::One, kMonitorClass79, kCodeChargeControl, Args::Fixed, 0, 10},
    {20, Selector::One, kMonitorClass79, kCodeChargeControl, Args::Fixed, 0, 20},
    {30, Selector::One, kMonitorClass79, 0xA0, Args::Fixed, 1, 2},
    {0x101, Selector::Monitor, kMonitorClass7A, 0x01, Args::Fixed, 0, 0},
    {0x102, Selector::Monitor, kMonitorClass7A, 0x02, Args::MonitorP1P2, 0, 0},
    {0x83, Selector::Monitor, kMonitorClass7A, 0x83, Args::MonitorP1P2, 0, 0},
    {0xA3, Selector::One, kMonitorClass79, 0xA3, Args::MonitorP1P2P3, 0, 0},
    {0xA6, Selector::One, kMonitorClass79, 0xA6, Args::MonitorP1P2P3, 0, 0},
    {0x9E, Selector::One, kMonitorClass79, kCodeDataBlock, Args::MonitorP1, 0, 0},
    {0x93, Selector::One, kMonitorClass79, kCodeDischargeRecord, Args::Fixed, 0, 0},
    {0x94, Selector::One, kMonitorClass79, kCodeChargeRecord, Args::Fixed, 0, 0},
    {0xA09C, Selector::Monitor, kMonitorClass7A, 0x9C, Args::Block, 16, 0},
    {0xA09F, Selector::One, kMonitorClass79, 0x9F, Args::Block, 48, 0},
};
}  // namespace

CommandSender::CommandSender(FrameWriter& writer) : writer_(writer) {}

void CommandSender::SendShortCommand(int cls, int code, int p1, int p2)
{
    std::uint8_t p[7];
    p[0] = static_cast<std::uint8_t>(code);
    p[1] = 0x80;
    p[2] = 7;
    putU16(p + 3, p1);
    putU16(p + 5, p2);
    writer_.SendFrame(cls, p, 7);
    lastSentClass_ = cls;
}

void CommandSender::SendLongCommand(int cls, int code, int p1, int p2, int p3)
{
    std::uint8_t p[9];
    p[0] = static_cast<std::uint8_t>(code);
    p[1] = 0x80;
    p[2] = 9;
    putU16(p + 3, p1);
    putU16(p + 5, p2);
    putU16(p + 7, p3);
    writer_.SendFrame(cls, p, 9);
    lastSentClass_ = cls;
}

void CommandSender::SendBlockCommand(int cls, int code, int p1, int n, const std::uint8_t* data)
{
    if (n < 0 || n > kBlockCommandMaxData || (n > 0 && data == nullptr)) {
        writer_.SetSelectorNibble(1);  // a selector set for this command must not reach the next one
        return;
    }
    std::uint8_t p[kFrameMaxPayload];
    p[0] = static_cast<std::uint8_t>(code);
    p[1] = 0x80;
    p[2] = static_cast<std::uint8_t>(n + 5);
    putU16(p + 3, p1);
    if (n > 0)
        std::memcpy(p + 5, data, static_cast<std::size_t>(n));
    writer_.SendFrame(cls, p, n + 5);
    lastSentClass_ = cls;
}

void CommandSender::SendStatusPoll(int lastEventCode)
{
    SendShortCommand(kPollClass, kCodeStatus, 0, lastEventCode);
}

void CommandSender::SendDischargeRecordRequest()
{
    SendShortCommand(kPollClass, kCodeDischargeRecord, 0, 0);
}

void CommandSender::SendChargeRecordRequest()
{
    SendShortCommand(kPollClass, kCodeChargeRecord, 0, 0);
}

void CommandSender::SendChargeControl(int p1, int p2)
{
    SendShortCommand(kMonitorClass79, kCodeChargeControl, p1, p2);
}

int CommandSender::RunMonitorCommand()
{
    const int code = monitor_.pending;
    if (code == 0)
        return 0;

    // A monitor command goes to every station, whatever it is.
    SendTarget& target = writer_.target();
    target.station = kAllStations;

    const MonitorCommandState& m = monitor_;
    for (const MonitorRow& row : kMonitorCommands) {
        if (row.pending != code)
            continue;
        // The monitor's TabNum; its FabNum is already in the send target.
        setTabNumText(target.tabNum, m.tabNum);
        writer_.SetSelectorNibble(row.selector == Selector::Monitor ? m.selector : 1);
        switch (row.args) {
        case Args::Fixed:
            SendShortCommand(row.cls, row.code, row.p1, row.p2);
            break;
        case Args::MonitorP1P2:
            SendShortCommand(row.cls, row.code, m.P1, m.P2);
            break;
        case Args::MonitorP1P2P3:
            SendLongCommand(row.cls, row.code, m.P1, m.P2, m.P3);
            break;
        case Args::MonitorP1:
            SendLongCommand(row.cls, row.code, m.P1, 0, 0);
            break;
        case Args::Block:
            SendBlockCommand(row.cls, row.code, m.P0, row.p1, m.data);
            break;
        }
        break;
    }
    // Code 11 has no station command, and an unknown code is dropped: both just clear.

    monitor_.pending = 0;
    return code;
}

void CommandSender::SendServiceCommand()
{
    setTabNumText(writer_.target().tabNum, service_.tabNum);
    SendShortCommand(service_.messageClass, service_.code, service_.P1, service_.P2);
}

}  // namespace qel
