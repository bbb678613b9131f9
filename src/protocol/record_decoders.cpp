/*
 * Turns a station's payload into a status message or a charge or discharge record by reading word
 * positions through DeclaredWords built from that payload. The two record decoders have the
 * decoder signature held by the message-kind rows. Only the charged capacity reads the raw payload
 * bytes directly.
 */
#include "protocol/record_decoders.h"

#include <cstdint>

namespace qel {

namespace {

// Exactly these three states take the reading from word 9; any other state takes it from word 7.
bool readingBIsValid(int state)
{
    return state == 0x0002 || state == 0x0102 || state == 0x0202;
}

}  // namespace

StatusMessage DecodeStatus(const Payload& p)
{
    const DeclaredWords w(p);
    StatusMessage s;
    s.mode = w.word(5);
    s.state = w.word(11);
    s.reading = readingBIsValid(s.state) ? w.word(9) : w.word(7);
    s.nsp1 = w.word(13);
    s.nsp2 = w.word(15);
    s.eventCode = w.word(17);
    s.further19 = w.word(19);
    s.further21 = w.word(21);
    s.further23 = w.word(23);
    s.further25 = w.word(25);
    s.upw = w.word(29);
    s.uzr = w.word(31);
    s.u5v = w.word(33);
    // The cast makes the word signed, so 0xFFFE becomes -2.
    s.gr = static_cast<std::int16_t>(w.word(35));
    s.age = w.word(37);
    s.parameter1 = w.parameter(39);
    s.parameter2 = w.parameter(41);
    return s;
}

StationRecord DecodeChargeRecord(const Payload& p)
{
    const DeclaredWords w(p);
    ChargeRecord r;
    // Word 5 packs two fields: bits 4 to 6 are the battery type and bits 8 to 15 the next field.
    // For example, 0x1234 gives 3 and 0x12.
    r.batteryType = w.word(5) >> 4 & 0x7;
    r.fzar = w.word(5) >> 8 & 0xFF;
    r.chargeCount = w.word(7);
    r.i2z = w.word(11);
    r.voltage = w.word(13);
    r.current = w.word(15);
    r.v2z = w.word(17);
    r.batteryNumber = w.word(21);
    // Bytes 24-26 are read as they came, whatever the declared length.
    r.chargedCapacity = p.byte(24) == 5 ? p.word(25) : -1;
    return r;
}

StationRecord DecodeDischargeRecord(const Payload& p)
{
    const DeclaredWords w(p);
    DischargeRecord r;
    // Word 5 is unpacked in the same way as in the charge record.
    r.batteryType = w.word(5) >> 4 & 0x7;
    r.fraz = w.word(5) >> 8 & 0xFF;
    r.dischargeCurrent = w.word(7);
    r.dischargeTime = w.word(9);
    r.cetBase = w.word(11);
    r.voltage = w.word(13);
    r.current = w.word(15);
    r.batteryNumber = w.word(21);
    return r;
}

}  // namespace qel
