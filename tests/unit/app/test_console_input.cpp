/*
 * Checks three readers for typed fields. ReadHexField takes one to eight hex digits between spaces
 * and returns an optional 32-bit value. ReadDecimalField returns the given fallback unless the
 * text is a whole int32. ReadPersonnelNumber converts UTF-8 into the single-byte code page and
 * cuts it to a byte limit, or gives a refusal reason and no bytes.
 */
#include <gtest/gtest.h>

#include "app/console_input.h"

using namespace qel;

TEST(ConsoleInput, HexFieldsTakeOneToEightDigits)
{
    // Eight digits fill the int32 bit pattern, so FFFFFFFF reads as -1; ten digits are refused
    // even when the leading ones are zeros.
    const struct {
        const char* text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"202", 0x202},
        {"a5", 0xA5},
        {"A5", 0xA5},
        {" 3404 ", 0x3404},
        {"0", 0},
        {"FFFFFFFF", -1},
        {"7fffffff", 0x7FFFFFFF},
        {"00000000ff", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"0x202", std::nullopt},
        {"$202", std::nullopt},
        {"12 34", std::nullopt},
        {"-1", std::nullopt},
        {"g", std::nullopt},
        {"\xD0\xA4", std::nullopt},
        {"123456789", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadHexField(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConsoleInput, DecimalFieldsFallBackWhenTheyHoldNoNumber)
{
    // Anything but an optionally signed decimal within int32, with only spaces around it, yields
    // the fallback 3000.
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"4000", 4000},
        {" 12 ", 12},
        {"-5", -5},
        {"+7", 7},
        {"2147483647", 2147483647},
        {"", 3000},
        {"abc", 3000},
        {"12a", 3000},
        {"2147483648", 3000},
        {"99999999999", 3000},
        {"-", 3000},
        {"\xD0\xA4", 3000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadDecimalField(c.text, 3000), c.value) << '"' << c.text << '"';
}

TEST(ConsoleInput, PersonnelNumbersInTheStationCodePage)
{
    const struct {
        const char* utf8;
        std::size_t max;
        const char* bytes;    // nullptr: refused
        const char* refusal;  // part of the reason
    } cases[] = {
        {"001aaa", 6, "001aaa", nullptr},
        {"001aaaXYZ", 6, "001aaa", nullptr},
        {"ab", 6, "ab", nullptr},
        {"Иванов", 6, "\xC8\xE2\xE0\xED\xEE\xE2", nullptr},
        {"ИвановИч", 6, "\xC8\xE2\xE0\xED\xEE\xE2", nullptr},
        {"€1", 6,
         "\x88"
         "1",
         nullptr},
        {"TEST", 19, "TEST", nullptr},
        {"", 6, nullptr, "пустой"},
        {"中", 6, nullptr, "1251"},
        {"ab\xFF", 6, nullptr, "1251"},  // not UTF-8 at all
    };
    // Text is converted first and then cut in code-page bytes, so six Cyrillic letters fit a limit
    // of six. Empty input, characters outside the code page and invalid UTF-8 are refused.
    for (const auto& c : cases) {
        const PersonnelNumberReading r = ReadPersonnelNumber(c.utf8, c.max);
        if (c.bytes) {
            EXPECT_EQ(r.refusal, nullptr) << c.utf8;
            EXPECT_EQ(r.bytes, c.bytes) << c.utf8;
        } else {
            ASSERT_NE(r.refusal, nullptr) << c.utf8;
            // Only a fragment of the refusal text is checked, so the wording around it may change.
            EXPECT_NE(std::string(r.refusal).find(c.refusal), std::string::npos) << c.utf8;
            EXPECT_TRUE(r.bytes.empty());
        }
    }
}
