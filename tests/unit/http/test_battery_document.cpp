/*
 * Renders a report of two batteries and three workers as the JSON status document and reads it
 * back with Qt's parser. It checks the history facts, the verdict counts, the default options, the
 * batteries worst first and the lamps not charged. A parse failure prints the error with the whole
 * text.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "http/battery_document.h"

namespace qel {
namespace {

constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kStart = 1'700'000'000;

TEST(BatteryDocument, IsJsonWithEveryBatteryWorstFirstAndTheLampsNotCharged)
{
    const std::int64_t now = kStart + 40 * kDay;
    BatteryBook book;
    for (int d = 0; d < 10; ++d) {
        // Each battery gets ten flat discharges: 70 % and 560 minutes for battery 3, and 97 % and
        // 760 minutes for the other. The other's number holds a quote that the JSON must escape.
        book.addDischarge("000101", 3, {kStart + d * kDay, 70, 560, 700}, now);
        book.addDischarge("\xC0\xC1\xC2\"1", 1, {kStart + d * kDay, 97, 760, 700}, now);
    }
    // Charged an hour ago, under the 16-hour threshold, so 000101 is left out of not_charged.
    book.addCharge("000101", 3, now - 3600, now);
    const BatteryReport report =
        MakeBatteryReport(book, {{"000101", 1}, {"\xC0\xC1\xC2\"1", 2}, {"000103", 2}}, now, 16);
    BatteryHistoryFacts history;
    history.state = "read";
    history.rowsRead = 21;
    std::string text;
    RenderBatteryDocument(report, history, text);

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
    const QJsonObject o = doc.object();
    EXPECT_EQ(o["history"]["state"].toString(), "read");
    EXPECT_EQ(o["history"]["rows_read"].toInt(), 21);
    EXPECT_EQ(o["verdicts"]["replace"].toInt(), 1);
    EXPECT_EQ(o["verdicts"]["good"].toInt(), 1);
    EXPECT_EQ(o["options"]["replace_below_percent"].toDouble(), 80);
    const QJsonArray batteries = o["batteries"].toArray();
    ASSERT_EQ(batteries.size(), 2);
    const QJsonObject worn = batteries[0].toObject();
    EXPECT_EQ(worn["worker"].toString(), "000101");
    EXPECT_EQ(worn["station"].toInt(), 1);
    EXPECT_EQ(worn["battery"].toInt(), 3);
    EXPECT_EQ(worn["capacity_now"].toDouble(), 70);
    // A flat history gives a trend of exactly 0.
    EXPECT_EQ(worn["trend_per_30_days"].toDouble(), 0);
    EXPECT_EQ(worn["runtime_minutes"].toDouble(), 560);
    EXPECT_FALSE(worn["lasts_shift"].toBool());
    EXPECT_EQ(worn["verdict"].toString(), "replace");
    EXPECT_EQ(worn["history"].toArray().size(), 10);
    EXPECT_FALSE(worn["predicted_replacement"].isNull());  // due already
    const QJsonObject good = batteries[1].toObject();
    EXPECT_EQ(good["worker"].toString(), QString::fromUtf8("АБВ\"1"));
    // 97 % on a flat trend never crosses 80 %, so there is no replacement date.
    EXPECT_TRUE(good["predicted_replacement"].isNull());
    EXPECT_EQ(good["verdict"].toString(), "good");

    const QJsonArray late = o["not_charged"].toArray();
    ASSERT_EQ(late.size(), 2);
    // '0' is byte 0x30, lower than 0xC0, the other name's first stored byte.
    EXPECT_EQ(late[0]["worker"].toString(), "000103");  // neither ever charged: by the stored bytes
    EXPECT_TRUE(late[0]["last_charge"].isNull());
    EXPECT_TRUE(late[0]["hours"].isNull());
    EXPECT_EQ(late[1]["worker"].toString(), QString::fromUtf8("АБВ\"1"));
    EXPECT_EQ(late[1]["station"].toInt(), 2);
}

}  // namespace
}  // namespace qel
