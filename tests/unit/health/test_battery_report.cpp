/*
 * Checks the battery report built from a BatteryBook: the order of its rows, its counts per
 * verdict and its list of lamps not back on charge. It then checks the CSV made from that report
 * by reading it back with a strict reader. The Daily helper adds one discharge and one charge per
 * day, so the hours since each lamp's last charge follow from its day count and the report's now.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "health/battery_report.h"

namespace qel {
namespace {

constexpr std::int64_t kDay = 24 * 3600;
constexpr std::int64_t kStart = 1'700'000'000;

// An RFC 4180 reader, strict: records end in CR LF, a quoted field doubles its quotes.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text)
{
    // Starts with one record of one empty field. A comma opens the next field and CR LF opens the
    // next record; a quote opens a quoted field only at the start of a field.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& field = records.back().back();
        if (c == '"' && field.empty()) {
            for (++i; i < text.size(); ++i) {
                // Inside quotes, a doubled quote adds one quote character and a lone quote ends
                // the field. Any bytes after it, up to the next comma or CR, are appended
                // unquoted.
                if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"')
                    field += text[++i];
                else if (text[i] == '"')
                    break;
                else
                    field += text[i];
            }
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\r') {
            // A CR must be followed by LF, which is skipped. A new record opens only if more text
            // follows, so the closing CR LF adds no empty record.
            EXPECT_EQ(text.at(i + 1), '\n');
            ++i;
            if (i + 1 < text.size())
                records.emplace_back(1);
        } else {
            EXPECT_NE(c, '\n') << "a bare line feed";
            field += c;
        }
    }
    return records;
}

// Day d adds a discharge at d days with percent lowered by fadePer30Days*d/30 in whole points
// (integer division) and 700 minutes, then a charge four hours later. With 30 days and now at 40
// days, the last charge is 10 days and 20 hours old.
void Daily(BatteryBook& book, const std::string& tab, int battery, int days, int percent, std::int64_t now,
           int fadePer30Days = 0)
{
    for (int d = 0; d < days; ++d) {
        book.addDischarge(tab, battery, {kStart + d * kDay, percent - fadePer30Days * d / 30, 700, 90}, now);
        book.addCharge(tab, battery, kStart + d * kDay + 4 * 3600, now);
    }
}

TEST(BatteryReport, RowsComeWorstFirstWithTheCountsPerVerdict)
{
    const std::int64_t now = kStart + 40 * kDay;
    BatteryBook book;
    Daily(book, "good01", 1, 30, 99, now);
    Daily(book, "worn01", 1, 30, 75, now);
    Daily(book, "worn02", 1, 30, 70, now);
    Daily(book, "fade01", 1, 40, 95, now, 6);  // 87 now, 6 points a month: 80 within 90 days
    Daily(book, "new001", 2, 2, 100, now);
    const std::vector<BatteryWorker> workers = {{"good01", 1}, {"worn01", 2}, {"worn02", 2},
                                                {"fade01", 3}, {"new001", 4}, {"nobatt", 5}};
    // With 16 hours as the threshold, every lamp counts as not back on charge: the 30-day ones
    // were last charged 260 h ago, fade01 20 h ago and new001 38 days and 20 h ago.
    const BatteryReport r = MakeBatteryReport(book, workers, now, 16);
    std::vector<std::string> order;
    for (const BatteryRow& row : r.rows)
        order.push_back(row.tabNum + ":" + std::string(VerdictName(row.health.verdict)));
    // Replace comes first, with worn02 at 70 ahead of worn01 at 75. new001 has only two
    // discharges, too few for a verdict. nobatt has no history and so no row.
    EXPECT_EQ(order, (std::vector<std::string>{"worn02:replace", "worn01:replace", "fade01:watch", "new001:unknown",
                                               "good01:good"}));
    EXPECT_EQ(r.verdicts, (std::array<int, 4>{1, 1, 1, 2}));
    EXPECT_EQ(r.rows[0].station, 2);
    // 30 daily charges give 30 cycles, and its 30 discharges make up the capacity history.
    EXPECT_EQ(r.rows[0].cycles, 30);
    EXPECT_EQ(r.rows[0].capacityHistory.size(), 30u);

    // Charged last 20 hours ago or longer, or never: not back on charge, worst first.
    ASSERT_EQ(r.notCharged.size(), 6u);
    // nobatt has never been charged, so it comes first with no hours. new001's last charge, at day
    // 1 plus 4 h, is 38 days and 20 h before now.
    EXPECT_EQ(r.notCharged[0].tabNum, "nobatt");
    EXPECT_FALSE(r.notCharged[0].hours);
    EXPECT_EQ(r.notCharged[0].station, 5);
    EXPECT_EQ(r.notCharged[1].tabNum, "new001");
    EXPECT_NEAR(*r.notCharged[1].hours, 38 * 24 + 20, 0.01);
    EXPECT_EQ(r.notCharged.back().tabNum, "fade01");
    EXPECT_NEAR(*r.notCharged.back().hours, 20, 0.01);
    // At 21 hours fade01, charged 20 h ago, drops out.
    EXPECT_TRUE(MakeBatteryReport(book, workers, now, 21).notCharged.size() == 5u);
}

TEST(BatteryReport, TheCsvReadsBackOneRecordPerBattery)
{
    const std::int64_t now = kStart + 40 * kDay;
    BatteryBook book;
    Daily(book, "a,\"b\"", 3, 10, 92, now);  // a personnel number that needs quoting
    Daily(book,
          "\xC0\xC1\xC2"
          "001",
          4, 1, 88, now);
    const BatteryReport r = MakeBatteryReport(book,
                                              {{"a,\"b\"", 7},
                                               {"\xC0\xC1\xC2"
                                                "001",
                                                8}},
                                              now, 16);
    const std::string csv = BatteryCsv(r);
    const std::vector<std::vector<std::string>> records = ReadCsv(csv);
    ASSERT_EQ(records.size(), 3u);
    // Every record, the header included, has as many fields as the header.
    for (const std::vector<std::string>& rec : records)
        EXPECT_EQ(rec.size(), records[0].size());
    EXPECT_EQ(records[0][0], "worker");
    EXPECT_EQ(records[0][11], "verdict");
    // The unknown verdict comes before the good one.
    EXPECT_EQ(records[1][0], "\xD0\x90\xD0\x91\xD0\x92"
                             "001");  // "АБВ001" in UTF-8
    EXPECT_EQ(records[1][11], "unknown");
    EXPECT_EQ(records[1][5], "");  // one discharge: no trend
    // The comma and quotes in the personnel number read back intact, which holds only if the
    // writer quoted the field and doubled its quotes.
    EXPECT_EQ(records[2][0], "a,\"b\"");
    EXPECT_EQ(records[2][1], "7");
    EXPECT_EQ(records[2][2], "3");
    // Capacity is written with one decimal.
    EXPECT_EQ(records[2][3], "92.0");
    EXPECT_EQ(records[2][6], "10");
    EXPECT_EQ(records[2][8], "not within a year");
    EXPECT_EQ(records[2][10], "yes");
    EXPECT_EQ(records[2][11], "good");
}

}  // namespace
}  // namespace qel
