/*
 * Checks both conversion functions of common/cp1251.h, byte by byte, against Qt's own windows-1251
 * decoder, and pins how utf8ToCp1251 marks characters it cannot encode.
 */
#include "common/cp1251.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Cp1251, Cp1251TableMatchesQt)
{
    // Qt's converter is independent of ours: every defined byte must agree.
    QStringDecoder decoder("windows-1251");
#ifdef _WIN32
    if (!decoder.isValid())
        GTEST_SKIP() << "Qt built without ICU has no windows-1251 converter on Windows";
#endif
    ASSERT_TRUE(decoder.isValid());
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        const std::string ours = cp1251ToUtf8(std::string_view(&byte, 1));
        const QString qt = decoder.decode(QByteArray(&byte, 1));
        // The one byte left out of the comparison: ours gives a fixed three-byte sequence, and no
        // round trip is checked for it.
        if (b == 0x98) {
            EXPECT_EQ(ours, "\xEF\xBF\xBD") << "undefined byte";
            continue;
        }
        EXPECT_EQ(ours, qt.toStdString()) << "byte " << b;
        // Every other byte must also convert back to itself.
        EXPECT_EQ(utf8ToCp1251(ours), std::string(1, byte)) << "byte " << b << " back";
    }
}

TEST(Cp1251, Utf8ToCp1251MarksWhatTheCodePageLacks)
{
    // Starts true, so the first check shows that a clean conversion clears the flag.
    bool lossy = true;
    EXPECT_EQ(utf8ToCp1251("Подключено", &lossy), "\xCF\xEE\xE4\xEA\xEB\xFE\xF7\xE5\xED\xEE");
    EXPECT_FALSE(lossy);
    EXPECT_EQ(utf8ToCp1251("a\xE4\xB8\xAD"
                           "b",
                           &lossy),
              "a?b");  // a CJK letter
    EXPECT_TRUE(lossy);
    EXPECT_EQ(utf8ToCp1251("\xFF\xC3", &lossy), "??");  // malformed
    EXPECT_TRUE(lossy);
    // An embedded NUL passes through and does not end the string.
    EXPECT_EQ(utf8ToCp1251(std::string("\0x", 2), &lossy), std::string("\0x", 2));
    EXPECT_FALSE(lossy);
    // A four-byte character still becomes a single '?'.
    EXPECT_EQ(utf8ToCp1251("😀", &lossy), "?");
}

}  // namespace
}  // namespace qel
