#pragma once
// Everything the server sends to the stations, apart from the framing itself: the
// three payload layouts, the named commands of the poll scheduler, the monitor command
// sequencer and the service command. The monitor notifications live in notifier.h.
//
//   short command   7 bytes: code, 0x80, 7, P1 (LE16), P2 (LE16)
//   three-parameter 9 bytes: code, 0x80, 9, P1, P2, P3
//   block command   5 + n:   code, 0x80, n + 5, P1, n data bytes
#include <cstdint>

#include "protocol/class_codes.h"
#include "protocol/frame_writer.h"
#include "protocol/notifier.h"
#include "protocol/request_codes.h"

namespace qel {

constexpr int kBlockCommandMaxData = kFrameMaxPayload - 5;

// One command from the local monitor client, waiting for the next poll tick. Written by
// the monitor channel; the target FabNum goes straight into the send target.
struct MonitorCommandState {
    int pending = 0;  // pending monitor command code, 0 = none
    int P1 = 0, P2 = 0, P3 = 0, P0 = 0;
    int selector = 0;            // selector value of the last 0x101 / 0x102 command; 0 before any
    std::uint8_t data[48] = {};  // data block of 0xA09C (16 bytes) and 0xA09F (48 bytes)
    char tabNum[7] = {};         // the monitor's target TabNum
};

// A command from the service window's buttons, sent at the next poll tick.
struct ServiceCommandState {
    bool trigger = false;
    int messageClass = kClassServiceWindow;
    int code = kCodeChargeControl;
    int P1 = 0;
    int P2 = 0;
    char tabNum[7] = "001aaa";
};

class CommandSender {
public:
    explicit CommandSender(FrameWriter& writer);

    // The builders send to the send target as the caller has set it (station, TabNum,
    // selector nibble) and remember the class. Parameters are the low 16 bits given.
    void SendShortCommand(int cls, int code, int p1, int p2);
    void SendLongCommand(int cls, int code, int p1, int p2, int p3);
    // n data bytes, 0..193; a longer block does not fit a frame and is not sent.
    void SendBlockCommand(int cls, int code, int p1, int n, const std::uint8_t* data);
    // Message class of the last command sent ("txP" of the poll trace).
    int lastSentClass() const { return lastSentClass_; }

    void SendStatusPoll(int lastEventCode);  // 0xC1/0x92, P1 0, P2 the last event code
    // 0xC1/code, P1 = P2 = 0: asks for the record of the kind whose request code it is
    // (protocol/message_kinds.h).
    void SendRecordRequest(int code);
    void SendChargeControl(int p1, int p2);  // 0x79/0xA1

    // Sends the pending monitor command to all stations and clears it. Returns the code
    // that was pending (0 when none): the poll scheduler then skips its own sends.
    int RunMonitorCommand();
    // The service window's command, to the current target station.
    void SendServiceCommand();

    MonitorCommandState& monitor() { return monitor_; }
    ServiceCommandState& service() { return service_; }
    FrameWriter& writer() { return writer_; }

private:
    FrameWriter& writer_;
    MonitorCommandState monitor_;
    ServiceCommandState service_;
    int lastSentClass_ = 0;
};

}  // namespace qel
