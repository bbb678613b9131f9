/*
 * Converts between single-byte Windows-1251 text and UTF-8 through one 128-entry table for the
 * bytes 0x80..0xFF. Decoding looks each high byte up directly. Encoding maps the contiguous range
 * U+0410..U+044F to 0xC0..0xFF by arithmetic and searches the table's first 64 entries for
 * everything else. ASCII passes through unchanged both ways, and anything that cannot be
 * represented becomes U+FFFD or '?'.
 */
#include "common/cp1251.h"

#include <array>
#include <cstdint>

namespace qel {

namespace {

// Unicode code points of the bytes 0x80..0xFF of Windows-1251 (0 = undefined).
constexpr std::array<std::uint16_t, 128> kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

// Encodes one code point in one to three UTF-8 bytes; the callers here pass only 16-bit values.
// Example: 0x0410 gives 0xD0 0x90.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The Windows-1251 byte of a code point, or 0 when the code page lacks it.
unsigned char cp1251Byte(std::uint32_t cp)
{
    if (cp < 0x80)
        return static_cast<unsigned char>(cp);
    // This range sits at 0xC0..0xFF in order, so 0x0410 gives 0xC0 and 0x044F gives 0xFF without a
    // table search.
    if (cp >= 0x0410 && cp <= 0x044F)
        return static_cast<unsigned char>(cp - 0x0410 + 0xC0);
    // The cp != 0 test keeps the table's undefined entry from matching code point 0, which the
    // first branch already returns as byte 0.
    for (std::size_t i = 0; i < 0x40; ++i)  // the letters above were the other half
        if (kCp1251High[i] == cp && cp != 0)
            return static_cast<unsigned char>(0x80 + i);
    return 0;
}

}  // namespace

std::string cp1251ToUtf8(std::string_view bytes)
{
    std::string out;
    // Only a reservation: high bytes become two or three UTF-8 bytes, so the string may still
    // grow.
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        const std::uint16_t cp = kCp1251High[b - 0x80];
        // An undefined table entry (0) becomes U+FFFD rather than a NUL byte.
        appendUtf8(out, cp ? cp : 0xFFFD);
    }
    return out;
}

std::string utf8ToCp1251(std::string_view text, bool* lossy)
{
    std::string out;
    out.reserve(text.size());
    bool lost = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        std::size_t len = 0;
        // The lead byte gives the sequence length and its payload bits. A continuation byte or
        // 0xF8..0xFF as a lead leaves len at 0, which counts as malformed.
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            len = 4;
        }
        // A sequence cut off by the end of the text, or with a non-continuation byte inside, is
        // malformed. Example: D0 90 decodes as (0x10 << 6) | 0x10 = 0x410, which maps to 0xC0.
        bool ok = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // One '?' per malformed lead byte; resynchronise on the next byte.
            out.push_back('?');
            lost = true;
            ++i;
            continue;
        }
        const unsigned char mapped = cp1251Byte(cp);
        // A mapped byte of 0 means the code page lacks the character, except for U+0000 itself,
        // which becomes a NUL byte. Four-byte sequences decode but never map, so each gives '?'.
        if (mapped == 0 && cp != 0) {
            out.push_back('?');
            lost = true;
        } else {
            out.push_back(static_cast<char>(mapped));
        }
        i += len;
    }
    // lossy is written only when the caller passes a pointer.
    if (lossy)
        *lossy = lost;
    return out;
}

}  // namespace qel
