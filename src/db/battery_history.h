#pragma once
// The batteries' history read back from the database: the discharge records (accumdis) and
// the charge records (accumch) since a day, in chunks of a bounded number of rows, so that
// a long history never holds a connection or the memory for long. The caller asks for one
// chunk at a time, on a connection of its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace qel {

class SqlConnection;

// One record as the battery figures read it.
struct BatteryHistoryRow {
    bool discharge = false;  // a row of accumdis; otherwise one of accumch
    std::string tabNum;      // TabNum
    int batteryNumber = 0;   // NUMBATT
    std::int64_t at = 0;     // Date and Time, as RecordSeconds (common/record_time.h) counts them
    int percent = 0;         // Proc (discharges)
    int minutes = 0;         // TDIS (discharges)
    int ratedBase = 0;       // Cet / 10 (discharges)
};

class BatteryHistoryRead {
public:
    static constexpr const char* kLabel = "BatteryHistory";

    // The records from the day since on and written before until, chunkRows rows at a time.
    BatteryHistoryRead(const LocalTime& since, const LocalTime& until, int chunkRows = 5000);

    // Reads the next chunk into rows (cleared first): the discharges, then the charges,
    // each in the order they were written. Returns 0, or the error number of a read that
    // failed (reported to the connection's error sink); a failed read can be asked again
    // and goes on where it stopped.
    int next(SqlConnection& db, std::vector<BatteryHistoryRow>& rows);
    bool done() const { return table_ > 1; }

    // Rows left out because their date, time or a figure cannot be read.
    std::uint64_t unreadable() const { return unreadable_; }
    std::uint64_t rowsRead() const { return rowsRead_; }

    // The statement of the next chunk (for the tests).
    std::string statement() const;

private:
    bool takeRow(const std::vector<std::string>& fields, BatteryHistoryRow& row) const;

    std::string since_;                 // 'YYYY-MM-DD'
    std::string untilDay_, untilTime_;  // 'YYYY-MM-DD', 'HH:MM:SS'
    int chunkRows_;
    int table_ = 0;  // 0: accumdis, 1: accumch, 2: done
    std::uint64_t lastId_ = 0;
    std::uint64_t unreadable_ = 0;
    std::uint64_t rowsRead_ = 0;
};

}  // namespace qel
