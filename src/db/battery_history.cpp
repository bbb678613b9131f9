/*
 * Reads the battery discharge and charge tables back in chunks ordered by id. The constructor
 * fixes the bounds as text; statement() builds each chunk's query from the last id seen; next()
 * runs it, parses rows through takeRow and ReadWhen, and moves from accumdis to accumch, then to
 * done, when a chunk comes back short.
 */
#include "db/battery_history.h"

#include <charconv>
#include <cstdio>

#include "common/record_time.h"
#include "db/sql_connection.h"

namespace qel {

namespace {

// A whole decimal number that is all of text, within int.
bool ReadInt(std::string_view text, int& out)
{
    if (text.empty())
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool ReadId(std::string_view text, std::uint64_t& out)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "YYYY-MM-DD" and "HH:MM:SS" as the server sends DATE and TIME. A TIME outside one day
// (the type allows -838:59:59 to 838:59:59) is no time of day.
bool ReadWhen(std::string_view date, std::string_view time, std::int64_t& at)
{
    int y, mo, d, h, mi, s;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || time.size() != 8 || time[2] != ':' || time[5] != ':')
        return false;
    if (!ReadInt(date.substr(0, 4), y) || !ReadInt(date.substr(5, 2), mo) || !ReadInt(date.substr(8, 2), d) ||
        !ReadInt(time.substr(0, 2), h) || !ReadInt(time.substr(3, 2), mi) || !ReadInt(time.substr(6, 2), s))
        return false;
    // A TIME such as 25:00:00 reads as numbers but is refused here by the hour range, as are month
    // 0 and month 13.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    at = RecordSeconds(LocalTime{y, mo, d, h, mi, s});
    return true;
}

}  // namespace

BatteryHistoryRead::BatteryHistoryRead(const LocalTime& since, const LocalTime& until, int chunkRows)
    : chunkRows_(chunkRows < 1 ? 1 : chunkRows)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", since.year, since.month, since.day);
    since_ = text;
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", until.year, until.month, until.day);
    untilDay_ = text;
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", until.hour, until.minute, until.second);
    untilTime_ = text;
}

std::string BatteryHistoryRead::statement() const
{
    std::string s = table_ == 0 ? "SELECT id, Date, Time, TabNum, NUMBATT, Proc, TDIS, Cet FROM accumdis"
                                : "SELECT id, Date, Time, TabNum, NUMBATT FROM accumch";
    // Paging by key: id > lastId_ with ORDER BY id resumes after the last row read; the end bound
    // is exclusive to the second: earlier days whole, and untilDay_ only before untilTime_.
    s += " WHERE id > " + std::to_string(lastId_) + " AND Date >= '" + since_ + "' AND (Date < '" + untilDay_ +
         "' OR (Date = '" + untilDay_ + "' AND Time < '" + untilTime_ + "')) ORDER BY id LIMIT " +
         std::to_string(chunkRows_);
    return s;
}

bool BatteryHistoryRead::takeRow(const std::vector<std::string>& f, BatteryHistoryRow& row) const
{
    row.discharge = table_ == 0;
    if (f.size() < (row.discharge ? 8u : 5u) || !ReadWhen(f[1], f[2], row.at) || !ReadInt(f[4], row.batteryNumber))
        return false;
    row.tabNum = f[3];
    if (!row.discharge)
        return true;
    int cet = 0;
    if (!ReadInt(f[5], row.percent) || !ReadInt(f[6], row.minutes) || !ReadInt(f[7], cet))
        return false;
    // Example: Cet 123 gives ratedBase 12, the division truncating.
    row.ratedBase = cet / 10;
    return true;
}

int BatteryHistoryRead::next(SqlConnection& db, std::vector<BatteryHistoryRow>& rows)
{
    rows.clear();
    if (done())
        return 0;
    std::vector<SqlRow> result;
    // Nothing has advanced on an error, so calling again repeats the same chunk.
    if (const int error = db.RunSqlRows(statement(), kLabel, result))
        return error;
    for (const SqlRow& fields : result) {
        std::uint64_t id = 0;
        if (fields.empty() || !ReadId(fields[0], id))
            continue;  // an id is never NULL: no such row comes
        // lastId_ advances for every row with an id, readable or not, so an unreadable row is
        // counted once and never fetched again.
        lastId_ = id;
        ++rowsRead_;
        BatteryHistoryRow row;
        if (takeRow(fields, row))
            rows.push_back(std::move(row));
        else
            ++unreadable_;
    }
    // Fewer rows than chunkRows_ means the table has no more in range, so the next call starts the
    // other table from id 0; a full chunk keeps the table even if the next one comes back empty.
    if (result.size() < static_cast<std::size_t>(chunkRows_)) {
        ++table_;
        lastId_ = 0;
    }
    return 0;
}

}  // namespace qel
