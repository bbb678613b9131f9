/*
 * Builds the monitor's fixed-size notification records and sends each one as a single datagram to
 * the loopback address on the monitor port. Each Notify method follows the same order: beginRecord
 * writes the code and TabNum, the 220-byte kinds then stamp the time, the method writes its own
 * fields with putU32/putI32, and send finishes. The 220-byte kinds all share record_, and
 * NotifyBlock uses block_. Block records get no time stamp, because their data area begins at
 * offset 28.
 */
#include "protocol/notifier.h"

#include <cstring>

#include "common/inet.h"

namespace qel {

namespace {
// Stores the value low byte first. For example, kNotifyStatus at offset 0 gives the bytes B6 A5 00
// 00.
void putU32(std::uint8_t* record, std::size_t offset, std::uint32_t value)
{
    record[offset] = static_cast<std::uint8_t>(value);
    record[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    record[offset + 2] = static_cast<std::uint8_t>(value >> 16);
    record[offset + 3] = static_cast<std::uint8_t>(value >> 24);
}

void putI32(std::uint8_t* record, std::size_t offset, int value)
{
    // A negative int goes out as its two's-complement bits, so -1 is written as FF FF FF FF.
    putU32(record, offset, static_cast<std::uint32_t>(value));
}
}  // namespace

Notifier::Notifier(DatagramSender& monitorSocket, const Clock& clock, std::uint16_t monitorPort)
    : socket_(monitorSocket),
      clock_(clock),
      port_(monitorPort)
{
}

// Writes only bytes 0 to 10. Bytes from 11 on, including FabNum at 12, keep whatever the buffer
// already held.
void Notifier::beginRecord(std::uint8_t* record, std::uint32_t code, const char* tabNum)
{
    putU32(record, 0, code);
    // Six characters and a NUL; a shorter TabNum is padded with NULs.
    int i = 0;
    if (tabNum)
        for (; i < 6 && tabNum[i] != '\0'; ++i)
            record[4 + i] = static_cast<std::uint8_t>(tabNum[i]);
    for (; i < 7; ++i)
        record[4 + i] = 0;
}

void Notifier::stampTime()
{
    // Seconds since 1899-12-30 as an unsigned 32-bit value; it wraps early in February 2036.
    const auto seconds = static_cast<std::uint64_t>(serialSeconds(clock_.now()));
    // Only the low 32 bits of the count are kept, and they always go into record_ at 28, never
    // into block_.
    putU32(record_.data(), 28, static_cast<std::uint32_t>(seconds & 0xFFFFFFFFu));
}

void Notifier::send(const std::uint8_t* record, std::size_t size)
{
    // The result of sendTo is not checked, so a notification that fails to send is simply gone.
    socket_.sendTo(htonl(INADDR_LOOPBACK), port_, record, size);
}

void Notifier::NotifyStatus(const StatusNotice& n)
{
    std::uint8_t* r = record_.data();
    beginRecord(r, kNotifyStatus, n.tabNum);
    stampTime();
    // The station field is zeroed. FabNum at 12 to 19 and offsets 76 to 91 are not written here.
    putI32(r, 24, 0);
    putI32(r, 32, n.state);
    putI32(r, 36, n.nsp1);
    putI32(r, 40, n.nsp2);
    putI32(r, 44, n.fourth);
    putI32(r, 48, n.eventCode);
    putI32(r, 52, n.mode);
    putI32(r, 56, n.reading);
    putI32(r, 60, n.further19);
    putI32(r, 64, n.further21);
    putI32(r, 68, n.further23);
    putI32(r, 72, n.further25);
    putI32(r, 92, n.upw);
    putI32(r, 96, n.uzr);
    putI32(r, 100, n.u5v);
    putI32(r, 104, n.gr);
    send(r, kNotifyRecordSize);
}

void Notifier::NotifyAlive(int a1, int a2, int a3, int a4, const char* tabNum, int a6, int a7)
{
    std::uint8_t* r = record_.data();
    beginRecord(r, kNotifyAlive, tabNum);
    stampTime();
    putI32(r, 32, a1);
    putI32(r, 36, a2);
    putI32(r, 40, a3);
    putI32(r, 44, a4);
    // a7 goes to 48 and a6 to 52, the reverse of their order in the parameter list.
    putI32(r, 48, a7);
    putI32(r, 52, a6);
    putI32(r, 56, 0);
    putI32(r, 60, 0);
    send(r, kNotifyRecordSize);
}

void Notifier::NotifyReply(int cls, int code, const char* tabNum)
{
    std::uint8_t* r = record_.data();
    beginRecord(r, kNotifyReply, tabNum);
    stampTime();
    // Clears the 32 value bytes at 32 to 63, so values left by an earlier status do not show up in
    // a reply.
    std::memset(r + 32, 0, 32);
    putI32(r, 76, code);
    putI32(r, 80, cls);
    send(r, kNotifyRecordSize);
}

void Notifier::NotifyReply(int cls, int code, const char* tabNum, std::uint64_t fabNum, int station, int word5,
                           int word7)
{
    std::uint8_t* r = record_.data();
    beginRecord(r, kNotifyReply, tabNum);
    stampTime();
    // The two halves give FabNum as eight little-endian bytes. For example, 0x0102030405060708
    // becomes 08 07 06 05 04 03 02 01 at offsets 12 to 19.
    putU32(r, 12, static_cast<std::uint32_t>(fabNum));
    putU32(r, 16, static_cast<std::uint32_t>(fabNum >> 32));
    putI32(r, 24, station);
    std::memset(r + 32, 0, 32);
    putI32(r, 76, code);
    putI32(r, 80, cls);
    putI32(r, 84, word5);
    putI32(r, 88, word7);
    send(r, kNotifyRecordSize);
}

void Notifier::NotifyBlock(int code, int value, const char* tabNum, const std::uint8_t* data)
{
    std::uint8_t* r = block_.data();
    std::uint8_t* area = r + 28;
    beginRecord(r, static_cast<std::uint32_t>(code), tabNum);
    putI32(r, 20, value);
    // The data area runs from 28 to 91, 64 bytes. With null data, the discharge and default cases
    // leave the earlier data bytes in place, and the charge case leaves the area all zeros.
    switch (static_cast<std::uint32_t>(code)) {
    case kNotifyDischargeBlock:
        if (data)
            std::memcpy(area, data, 16);
        // This zeroes 44 to 75. Offsets 76 to 91 keep their earlier contents.
        std::memset(area + 16, 0, 32);
        break;
    case kNotifyChargeBlock:
        std::memset(area, 0, 64);
        if (data)
            std::memcpy(area, data, 32);
        break;
    default:
        if (data)
            std::memcpy(area, data, 48);
        break;
    }
    send(r, kBlockRecordSize);
}

}  // namespace qel
