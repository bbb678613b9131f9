/*
 * Encodes the monitor command record and turns each received datagram into one line of text. Every
 * multi-byte field goes through putU32 and the get helpers, which fix the byte order as
 * little-endian whatever the host's order. formatNotification uses a layout only when both the
 * datagram's length and its leading code match it, and otherwise falls back to a "? len=N" line.
 */
#include "monitor_records.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace qel::mon {

namespace {

// Stores v low byte first: 0xA5B7 becomes B7 A5 00 00.
void putU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int32_t getI32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(getU32(p));
}

// The low 32-bit half is read at p and the high half at p + 4.
std::uint64_t getU64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(getU32(p)) | (static_cast<std::uint64_t>(getU32(p + 4)) << 32);
}

// The TabNum field (six bytes, NUL-ended) as one token: non-printable bytes as \xHH.
std::string tabText(const std::uint8_t* p)
{
    std::string s;
    // Stops at the first NUL or after six bytes. Space, backslash, control bytes and bytes from
    // 0x7F up are escaped, so the token never holds a space: "0 1" prints as 0\x201.
    for (int i = 0; i < 6 && p[i] != 0; ++i) {
        if (p[i] > 0x20 && p[i] < 0x7F && p[i] != '\\') {
            s += static_cast<char>(p[i]);
        } else {
            // Room for the four characters of \xHH plus the NUL.
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02X", p[i]);
            s += esc;
        }
    }
    return s;
}

// Formats one long long into s; fmt must hold exactly one %lld.
void appendf(std::string& s, const char* fmt, long long v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, fmt, v);
    s += buf;
}

}  // namespace

void buildCommandRecord(const Command& c, std::uint8_t out[kCommandRecordSize])
{
    // Zeroing first leaves every gap zero: the TabNum bytes past its length, bytes 10-11, 24-27,
    // 44-67 and 164-203.
    std::memset(out, 0, kCommandRecordSize);
    putU32(out + 0, kCommandMagic);
    std::memcpy(out + 4, c.tab.data(), c.tab.size() < 6 ? c.tab.size() : 6);
    // The FabNum is split into its low word at 12 and its high word at 16.
    putU32(out + 12, static_cast<std::uint32_t>(c.fab));
    putU32(out + 16, static_cast<std::uint32_t>(c.fab >> 32));
    putU32(out + 20, static_cast<std::uint32_t>(c.selector));
    putU32(out + 28, c.code);
    putU32(out + 32, static_cast<std::uint32_t>(c.p1));
    putU32(out + 36, static_cast<std::uint32_t>(c.p2));
    putU32(out + 40, static_cast<std::uint32_t>(c.p3));
    for (int k = 0; k < 24; ++k)
        putU32(out + 68 + 4 * k, static_cast<std::uint32_t>(c.data[k]));
}

std::string formatNotification(const std::uint8_t* d, std::size_t length)
{
    // A datagram shorter than four bytes gets code 0, which matches no layout.
    const std::uint32_t code = length >= 4 ? getU32(d) : 0;
    std::string s;
    if (length == kNotificationSize && (code == 0xA5B6 || code == 0xA5CC || code == 0xA511)) {
        char head[64];
        std::snprintf(head, sizeof head, "%" PRIX32 " tab=", code);
        s = head;
        s += tabText(d + 4);
        appendf(s, " ts=%lld", static_cast<long long>(getU32(d + 28)));
        if (code == 0xA5B6) {
            // a5 is the TabNum itself; a1-a4 at 32, a6-a9 at 48, a10-a12 at 64, a13-a16 at 92.
            static const struct {
                int arg, offset;
            } kArgs[] = {{1, 32},  {2, 36},  {3, 40},  {4, 44},  {6, 48},  {7, 52},   {8, 56},  {9, 60},
                         {10, 64}, {11, 68}, {12, 72}, {13, 92}, {14, 96}, {15, 100}, {16, 104}};
            // st is the signed word at 24, printed before the arguments.
            appendf(s, " st=%lld", getI32(d + 24));
            for (const auto& a : kArgs) {
                char buf[40];
                std::snprintf(buf, sizeof buf, " a%d=%" PRId32, a.arg, getI32(d + a.offset));
                s += buf;
            }
        } else if (code == 0xA5CC) {
            // The alive notification stores a7 before a6.
            appendf(s, " a1=%lld", getI32(d + 32));
            appendf(s, " a2=%lld", getI32(d + 36));
            appendf(s, " a3=%lld", getI32(d + 40));
            appendf(s, " a4=%lld", getI32(d + 44));
            appendf(s, " a6=%lld", getI32(d + 52));
            appendf(s, " a7=%lld", getI32(d + 48));
        } else {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          " cls=%" PRIX32 " code=%" PRIX32 " fab=%" PRIu64 " st=%" PRId32 " w5=%" PRId32 " w7=%" PRId32,
                          getU32(d + 80), getU32(d + 76), getU64(d + 12), getI32(d + 24), getI32(d + 84),
                          getI32(d + 88));
            s += buf;
        }
        return s;
    }
    if (length == kBlockNotificationSize && (code == 0xA5BB || code == 0xA5CB || code == 0xA5DB)) {
        char head[64];
        std::snprintf(head, sizeof head, "%" PRIX32 " tab=", code);
        s = head;
        s += tabText(d + 4);
        appendf(s, " val=%lld", getI32(d + 20));
        s += " data=";
        // Bytes 28 to 91, 64 bytes in all, are printed as 128 hex digits with no separator.
        for (std::size_t i = 28; i < kBlockNotificationSize; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", d[i]);
            s += hex;
        }
        return s;
    }
    appendf(s, "? len=%lld", static_cast<long long>(length));
    // The code is shown only when there were four bytes to read it from.
    if (length >= 4) {
        char buf[24];
        std::snprintf(buf, sizeof buf, " code=%" PRIX32, code);
        s += buf;
    }
    return s;
}

}  // namespace qel::mon
