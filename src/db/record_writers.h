#pragma once
// The record writers: every fact the server records goes into qelbase through one of
// these. Each writer builds its statement text from plain values and sends it with
// RunSql under its own label; a failure is reported there and the writer goes on.
// Nothing is sent (and nothing reported) while there is no database connection.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/record_sink.h"
#include "db/db_job.h"

namespace qel {

class SqlConnection;

// "SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= "... of one personnel number.
std::string CountStatement(std::string_view tabNum);
// Number of BATTALL rows of tabNum; 0 when the query failed, there is no connection
// or no row came back.
int GetCOUNT(SqlConnection& db, std::string_view tabNum);

// The date and time of an event reported with an age in tens of seconds: 30000 and more,
// or -1, mean now; 0 means 2 s ago; any other age (10·age - 7) s ago. One clock reading.
LocalTime EventMoment(const LocalTime& now, int age);

// Discharge arithmetic in signed 32-bit integers, wrapping as the station's values may.
struct DischargeFigures {
    std::int32_t Cacc = 0;  // idis * tdis / 60, the product taken in 32 bits
    std::int32_t Cet = 0;   // cetBase * 10
    std::int32_t Proc = 0;  // Cacc * 10 / cetBase, 0 when cetBase is 0
};
DischargeFigures ComputeDischarge(std::int32_t idis, std::int32_t tdis, std::int32_t cetBase);

// Texts are quoted here, without a connection: the connection that runs them keeps
// backslash escapes on, and its code page is single-byte. A station record goes to the
// writer of its kind (station_record_writers.cpp); the other methods write one table's
// row each.
class RecordWriters : public RecordSink {
public:
    RecordWriters(JobSink& jobs, const Clock& clock);
    // Writes at once on db (see DirectJobs).
    RecordWriters(SqlConnection& db, const Clock& clock);
    ~RecordWriters() override;

    void AddEvent(const EventRow& row) override;
    // To the writer of the record's kind (station_record_writers.cpp).
    void AddRecord(const RecordSource& source, const StationRecord& record) override;
    // One row of a station record's table at the clock's time, sent under label:
    // "head VALUES ("date", "time", "tabNum", fabNum, value, ...);".
    void AddRecordRow(std::string_view head, std::string_view label, std::string_view tabNum, std::uint64_t fabNum,
                      std::initializer_list<std::int32_t> values);

    void AddStat(const CellStatisticsRow& row);
    void AddAccCH(const ChargeRow& row);
    void AddChDis(const DischargeRow& row);
    void AddCHALL(const ChargeSummaryRow& row);
    void UpdCHALL(const ChargeSummaryRow& row);
    void AddDISSALL(const DischargeSummaryRow& row);
    void UpdDISSALL(const DischargeSummaryRow& row);
    // The BATTALL row of the battery after a charge: inserted when the battery has none
    // yet, updated otherwise. One step: the count and the write that depends on it.
    void ChargeSummary(const ChargeSummaryRow& row);
    // The same after a discharge.
    void DischargeSummary(const DischargeSummaryRow& row);

private:
    // "head VALUES ("date", "time", "text", fabNum, value, ...);": one row of one moment.
    std::string rowStatement(std::string_view head, const LocalTime& moment, std::string_view text,
                             std::uint64_t fabNum, std::initializer_list<std::int32_t> values) const;
    // The same without a factory number.
    std::string rowStatement(std::string_view head, const LocalTime& moment, std::string_view text,
                             std::initializer_list<std::int32_t> values) const;
    // "INSERT INTO event (...) VALUES ("date", "time", "text"" for one moment.
    std::string begin(std::string_view head, const LocalTime& moment, std::string_view text) const;
    std::string beginUpdate(const LocalTime& moment) const;
    void endUpdate(std::string& s, std::string_view tabNum) const;

    std::string chargeAll(const ChargeSummaryRow& row) const;
    std::string chargeAllUpdate(const ChargeSummaryRow& row) const;
    std::string dischargeAll(const DischargeSummaryRow& row) const;
    std::string dischargeAllUpdate(const DischargeSummaryRow& row) const;
    void send(std::string statement, std::string_view label);
    // The summary step: the count, then insert or update.
    void sendSummary(std::string_view tabNum, std::string insert, std::string_view insertLabel, std::string update,
                     std::string_view updateLabel);

    std::unique_ptr<DirectJobs> direct_;  // when writing at once on a connection
    JobSink& jobs_;
    const Clock& clock_;
};

}  // namespace qel
