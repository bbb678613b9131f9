#pragma once
// Monitor notifications: fixed-size records sent to the local monitor client
// (127.0.0.1, monitor port) to report what the stations said. Integers are 32-bit
// little-endian.
//
// 220-byte record (status 0xA5B6, alive 0xA5CC, reply 0xA511):
//   0 code | 4 TabNum + NUL | 12 FabNum | 24 station | 28 time stamp | 32.. values
//   76 message code | 80 message class | 84 word 5 | 88 word 7 | 92..104 a13..a16
// 92-byte block record (0xA5BB, 0xA5CB, 0xA5DB):
//   0 code | 4 TabNum + NUL | 20 value | 28 data area (64 bytes)
//
// One buffer per size serves every notification of that size; each kind sets its own
// fields and leaves the others as the notification before it left them.
#include <array>
#include <cstdint>

#include "common/clock.h"
#include "common/sinks.h"

namespace qel {

constexpr std::uint32_t kNotifyStatus = 0xA5B6;
constexpr std::uint32_t kNotifyAlive = 0xA5CC;
constexpr std::uint32_t kNotifyReply = 0xA511;
constexpr std::uint32_t kNotifyDataBlock = 0xA5BB;       // 48 bytes of a 0x9E data block
constexpr std::uint32_t kNotifyDischargeBlock = 0xA5CB;  // class 0x79 reply, code 0x93
constexpr std::uint32_t kNotifyChargeBlock = 0xA5DB;     // class 0x79 reply, code 0x94
constexpr std::size_t kNotifyRecordSize = 220;
constexpr std::size_t kBlockRecordSize = 92;
constexpr std::uint16_t kMonitorPort = 4011;

// The values of a status notification, in the order of the 220-byte record.
struct StatusNotice {
    const char* tabNum = nullptr;  // 4
    int state = 0;                 // 32
    int nsp1 = 0;                  // 36
    int nsp2 = 0;                  // 40
    int fourth = 0;                // 44: 0 for a station's status
    int eventCode = 0;             // 48
    int mode = 0;                  // 52
    int reading = 0;               // 56
    int further19 = 0;             // 60..72: the status's words 19, 21, 23 and 25
    int further21 = 0;
    int further23 = 0;
    int further25 = 0;
    int upw = 0;  // 92
    int uzr = 0;  // 96
    int u5v = 0;  // 100
    int gr = 0;   // 104
};

class Notifier {  // monitor notifications to 127.0.0.1:monitorPort through the monitor socket
public:
    Notifier(DatagramSender& monitorSocket, const Clock& clock, std::uint16_t monitorPort = kMonitorPort);

    void setMonitorPort(std::uint16_t port) { port_ = port; }
    std::uint16_t monitorPort() const { return port_; }

    void NotifyStatus(const StatusNotice& n);
    void NotifyAlive(int a1, int a2, int a3, int a4, const char* tabNum, int a6, int a7);
    // Reply of class 0x79: code and class only.
    void NotifyReply(int cls, int code, const char* tabNum);
    // Reply of class 0x7A: also FabNum, the station number of the slot, words 5 and 7.
    void NotifyReply(int cls, int code, const char* tabNum, std::uint64_t fabNum, int station, int word5, int word7);
    // 0xA5BB: 48 data bytes; 0xA5CB: 16 data bytes, then 32 zeros; 0xA5DB: the data area
    // cleared, then 32 data bytes. Another code copies 48 bytes as 0xA5BB does.
    void NotifyBlock(int code, int value, const char* tabNum, const std::uint8_t* data);

    const std::uint8_t* record220() const { return record_.data(); }
    const std::uint8_t* record92() const { return block_.data(); }

private:
    void beginRecord(std::uint8_t* record, std::uint32_t code, const char* tabNum);
    void stampTime();
    void send(const std::uint8_t* record, std::size_t size);

    DatagramSender& socket_;
    const Clock& clock_;
    std::uint16_t port_;
    std::array<std::uint8_t, kNotifyRecordSize> record_{};
    std::array<std::uint8_t, kBlockRecordSize> block_{};
};

}  // namespace qel
