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

class Notifier {  // monitor notifications to 127.0.0.1:monitorPort through the monitor socket
public:
    Notifier(DatagramSender& monitorSocket, const Clock& clock, std::uint16_t monitorPort = kMonitorPort);

    void setMonitorPort(std::uint16_t port) { port_ = port; }
    std::uint16_t monitorPort() const { return port_; }

    // a1 state, a2 NSP1, a3 NSP2, a4, a5 TabNum, a6 event code, a7 mode word, a8 reading,
    // a9..a12 status words 19, 21, 23, 25, a13..a16 UPW, UZR, U5V, GR.
    void NotifyStatus(int a1, int a2, int a3, int a4, const char* tabNum, int a6, int a7, int a8, int a9, int a10,
                      int a11, int a12, int a13, int a14, int a15, int a16);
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
