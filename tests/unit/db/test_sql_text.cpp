#include "db/sql_text.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace qel {
namespace {

TEST(SqlText, DateAndTimeForms)
{
    struct Case { LocalTime t; const char* date; const char* time; };
    const Case cases[] = {
        {{2026, 12, 6, 9, 5, 7}, "2026-12-06", "9:05:07"},
        {{2024, 1, 31, 23, 59, 59}, "2024-01-31", "23:59:59"},
        {{2000, 10, 10, 0, 0, 0}, "2000-10-10", "0:00:00"},
        {{999, 1, 1, 12, 30, 5}, "999-01-01", "12:30:05"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SqlDateText(c.t), c.date);
        EXPECT_EQ(SqlTimeText(c.t), c.time);
    }
    test::FakeClock clock;
    clock.set(2026, 12, 6, 9, 5, 7);
    EXPECT_EQ(SqlDate(clock), "2026-12-06");
    EXPECT_EQ(SqlTime(clock), "9:05:07");
}

TEST(SqlText, QuotedTextEscapesEveryByteThatCouldEndOrBendTheValue)
{
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"123456", "\"123456\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\b", "\"a\\\\b\""},
        {"a'b", "\"a\\'b\""},
        {std::string("a\0b", 3), "\"a\\0b\""},
        {"\n\r\x1a", "\"\\n\\r\\Z\""},
        {"\"); DROP TABLE event; --", "\"\\\"); DROP TABLE event; --\""},
        {"\xC0\xFF\x80\x98", "\"\xC0\xFF\x80\x98\""},
        {"%d%s", "\"%d%s\""},
    };
    for (const Case& c : cases) {
        std::string statement = "X=";
        appendQuotedEscaped(statement, c.in);
        EXPECT_EQ(statement, "X=" + c.out);
    }
}

TEST(SqlText, Cp1251TableMatchesQt)
{
    // Qt's converter is independent of ours: every defined byte must agree.
    QStringDecoder decoder("windows-1251");
    ASSERT_TRUE(decoder.isValid());
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::string ours = cp1251ToUtf8(std::string_view(&byte, 1));
        const QString qt = decoder.decode(QByteArray(&byte, 1));
        if (b == 0x98) {
            EXPECT_EQ(ours, "\xEF\xBF\xBD") << "undefined byte";
            continue;
        }
        EXPECT_EQ(ours, qt.toStdString()) << "byte " << b;
        EXPECT_EQ(utf8ToCp1251(ours), std::string(1, byte)) << "byte " << b << " back";
    }
}

TEST(SqlText, Utf8ToCp1251MarksWhatTheCodePageLacks)
{
    bool lossy = true;
    EXPECT_EQ(utf8ToCp1251("Подключено", &lossy), "\xCF\xEE\xE4\xEA\xEB\xFE\xF7\xE5\xED\xEE");
    EXPECT_FALSE(lossy);
    EXPECT_EQ(utf8ToCp1251("a\xE4\xB8\xAD" "b", &lossy), "a?b"); // a CJK letter
    EXPECT_TRUE(lossy);
    EXPECT_EQ(utf8ToCp1251("\xFF\xC3", &lossy), "??"); // malformed
    EXPECT_TRUE(lossy);
    EXPECT_EQ(utf8ToCp1251(std::string("\0x", 2), &lossy), std::string("\0x", 2));
    EXPECT_FALSE(lossy);
    EXPECT_EQ(utf8ToCp1251("😀", &lossy), "?");
}

} // namespace
} // namespace qel
