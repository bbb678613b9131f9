/*
 * Reads the text typed into a field three ways: hexadecimal digits as a 32-bit pattern, a signed
 * decimal as an int32 or a fallback, and a UTF-8 personnel number as Windows-1251 bytes or a
 * refusal. The two number readers trim blanks first and never return a partial reading.
 */
#include "app/console_input.h"

#include <cctype>
#include <climits>

#include "common/cp1251.h"
#include "common/text.h"

namespace qel {

namespace {
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::int32_t> ReadHexField(std::string_view text)
{
    const std::string_view t = TrimBlanks(text);
    if (t.empty() || t.size() > 8)
        return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : t) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        // Eight digits fill exactly 32 bits, so "FFFFFFFF" builds v = 0xFFFFFFFF, which the cast
        // below turns into -1.
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return static_cast<std::int32_t>(v);
}

std::int32_t ReadDecimalField(std::string_view text, std::int32_t fallback)
{
    std::string_view t = TrimBlanks(text);
    bool negative = false;
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // Ten digits at most keep v below 10^10, well inside long long, until the range test below:
    // "2147483648" passes here and is refused there, while "-2147483648" is kept.
    if (t.empty() || t.size() > 10)
        return fallback;
    long long v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9')
            return fallback;
        v = v * 10 + (c - '0');
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return fallback;
    return static_cast<std::int32_t>(v);
}

PersonnelNumberReading ReadPersonnelNumber(std::string_view utf8, std::size_t maxBytes)
{
    PersonnelNumberReading r;
    if (utf8.empty()) {
        r.refusal = "пустой табельный номер";
        return r;
    }
    bool lossy = false;
    r.bytes = utf8ToCp1251(utf8, &lossy);
    if (lossy) {
        r.bytes.clear();
        r.refusal = "символ вне кодовой страницы 1251";
        return r;
    }
    if (r.bytes.size() > maxBytes)
        r.bytes.resize(maxBytes);
    return r;
}

}  // namespace qel
