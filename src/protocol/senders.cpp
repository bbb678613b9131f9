/*
 * Builds station command payloads in three layouts and hands each to the FrameWriter with its
 * message class, recording that class as the last one sent. The status poll, record request and
 * charge control are fixed short commands. RunMonitorCommand turns the monitor's pending state
 * into one of the layouts through its table row, and SendServiceCommand sends the service window's
 * state. Station, TabNum and selector nibble live in the writer's send target, so callers set them
 * before a builder runs, and the builders never reset them.
 */
#include "protocol/senders.h"

#include <cstring>

#include "protocol/monitor_codes.h"

namespace qel {

namespace {
// Writes the low 16 bits little-endian: 0x1234 gives 0x34 then 0x12, and -1 gives 0xFF 0xFF.
void putU16(std::uint8_t* p, int value)
{
    p[0] = static_cast<std::uint8_t>(value & 0xFF);
    p[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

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
    // A rejected block sends nothing and leaves lastSentClass_ as it was.
    if (n < 0 || n > kBlockCommandMaxData || (n > 0 && data == nullptr)) {
        writer_.SetSelectorNibble(1);  // a selector set for this command must not reach the next one
        return;
    }
    std::uint8_t p[kFrameMaxPayload];
    p[0] = static_cast<std::uint8_t>(code);
    p[1] = 0x80;
    // The length byte counts the five header bytes, so 16 data bytes give 21; n is at most
    // kBlockCommandMaxData, so n + 5 bytes fit in p.
    p[2] = static_cast<std::uint8_t>(n + 5);
    putU16(p + 3, p1);
    if (n > 0)
        std::memcpy(p + 5, data, static_cast<std::size_t>(n));
    writer_.SendFrame(cls, p, n + 5);
    lastSentClass_ = cls;
}

void CommandSender::SendStatusPoll(int lastEventCode)
{
    SendShortCommand(kClassPoll, kCodeStatus, 0, lastEventCode);
}

void CommandSender::SendRecordRequest(int code)
{
    SendShortCommand(kClassPoll, code, 0, 0);
}

void CommandSender::SendChargeControl(int p1, int p2)
{
    SendShortCommand(kClass79, kCodeChargeControl, p1, p2);
}

int CommandSender::RunMonitorCommand()
{
    const int code = monitor_.pending;
    if (code == 0)
        return 0;

    // A monitor command goes to every station, whatever it is.
    SendTarget& target = writer_.target();
    // This is set before the table lookup, so even a code that sends nothing leaves the target on
    // all stations.
    target.station = kAllStations;

    const MonitorCommandState& m = monitor_;
    // Code 11 has no station command, and an unknown code is dropped: both just clear.
    const MonitorCommand* row = FindMonitorPending(code);
    if (row && row->args != MonitorArgs::None) {
        // The monitor's TabNum; its FabNum is already in the send target.
        setTabNumText(target.tabNum, m.tabNum);
        // Rows that do not take the monitor's selector get nibble 1.
        writer_.SetSelectorNibble(row->selector == MonitorSelector::Monitor ? m.selector : 1);
        switch (row->args) {
        case MonitorArgs::None:
            break;
        case MonitorArgs::Fixed:
            SendShortCommand(row->cls, row->stationCode, row->p1, row->p2);
            break;
        case MonitorArgs::MonitorP1P2:
            SendShortCommand(row->cls, row->stationCode, m.P1, m.P2);
            break;
        case MonitorArgs::MonitorP1P2P3:
            SendLongCommand(row->cls, row->stationCode, m.P1, m.P2, m.P3);
            break;
        case MonitorArgs::MonitorP1:
            SendLongCommand(row->cls, row->stationCode, m.P1, 0, 0);
            break;
        case MonitorArgs::Block:
            // Here the row's p1 is the number of data bytes, and the monitor's P0 becomes the
            // command's P1.
            SendBlockCommand(row->cls, row->stationCode, m.P0, row->p1, m.data);
            break;
        }
    }

    // The code is cleared only after the send, so each pending code goes out at most once.
    monitor_.pending = 0;
    return code;
}

void CommandSender::SendServiceCommand()
{
    // Only the TabNum is set here; station and selector stay as the target already holds them, and
    // trigger is left untouched.
    setTabNumText(writer_.target().tabNum, service_.tabNum);
    SendShortCommand(service_.messageClass, service_.code, service_.P1, service_.P2);
}

}  // namespace qel
