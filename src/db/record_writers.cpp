/*
 * Builds the SQL text of each kind of record (events, cell statistics, charges, discharges and
 * per-TabNum summaries in BATTALL) and hands every statement, with a label, to a JobSink. Each row
 * statement is a fixed column head, then the moment's quoted date and time, a quoted and escaped
 * text key, and the numbers in the head's order, written with to_chars. A summary goes as one job
 * that carries a count query, an INSERT and an UPDATE, so the sink picks between them when it runs
 * the job. Built on a SqlConnection, RecordWriters owns a DirectJobs that runs each job at once.
 * It runs the count first and sends the INSERT only when the count is 0.
 */
#include "db/record_writers.h"

#include <charconv>
#include <climits>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_text.h"

namespace qel {

namespace {

// Column lists exactly as the tables have always been written to (spaces and tabs included).
constexpr std::string_view kEventHead =
    "INSERT INTO event (Date , Time , TabNum , FabNum ,  KSOB   , NSP1 , NSP2 ,PSTAT,    PARM1,PARM2, PARM3,"
    "PARM4, PARM5,    FL ,  ST,UCH, BRIG,  WTBNUM)";
constexpr std::string_view kStatHead =
    "INSERT INTO statcell (Date , Time , IndNum , FabNum ,  UPW   , UZR , U5V ,GR,    UPWMIN, UPWMAX,  UZRMIN , "
    "UZRMAX, U5VMIN, U5VMAX, GRMIN, GRMAX, FLN)";
constexpr std::string_view kAccChHead =
    "INSERT INTO accumch (Date , Time , TabNum , FabNum ,  KZR   , KZRB  , Tip, ST, UCH, BRIG , FZAR, VREAL, IREAL, "
    "V2Z, I2Z, NUMBATT, CNAK)";
constexpr std::string_view kAccChRepHead =
    "REPLACE INTO battchrep (Date , Time , TabNum , FabNum ,  KZR   , KZRB  , Tip , ST, UCH, BRIG, FZAR, VREAL, "
    "IREAL, V2Z, I2Z, NUMBATT, CNAK)";
constexpr std::string_view kChDisHead =
    "INSERT INTO accumdis (Date , Time , TabNum , FabNum ,  IDIS   , TDIS , Cacc ,  Cet , Proc, Tip, ST, UCH, BRIG, "
    "FRAZ , VREAL, IREAL, NUMBATT)";
constexpr std::string_view kChDisRepHead =
    "REPLACE INTO battdisrep (Date , Time , TabNum , FabNum ,  IDIS   , TDIS , Cacc ,  Cet , Proc, Tip , ST, UCH, "
    "BRIG, FRAZ,  VREAL, IREAL, NUMBATT)";
// Both summary heads write BATTALL, with different column sets; CountStatement and endUpdate find
// a summary row by TABNUM alone.
constexpr std::string_view kChAllHead =
    "INSERT INTO BATTALL (Date ,  Time , TabNum,      KZR, KZRB, TIP, CNAK,\t ST, UCH, BRIG, NUMBATT)";
constexpr std::string_view kDisAllHead =
    "INSERT INTO BATTALL (Date ,  Time , TabNum,      IDIS, TDIS, CACC,  CET, PROC,TIP,\t ST, UCH, BRIG, NUMBATT)";

// 16 chars hold any int32 (at most 11, as in -2147483648), so to_chars cannot run out of room and
// r.ptr is always the text's end.
void appendInt(std::string& s, std::int32_t v)
{
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// A uint64 has at most 20 digits, within the 24-char buffer.
void appendU64(std::string& s, std::uint64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

// ", " and the value: the separator of every value after the first.
void value(std::string& s, std::int32_t v)
{
    s += ", ";
    appendInt(s, v);
}

void valueU64(std::string& s, std::uint64_t v)
{
    s += ", ";
    appendU64(s, v);
}

// ", NAME=value" of the UPDATE statements.
void assign(std::string& s, std::string_view name, std::int32_t v)
{
    // The name carries its own '=', so assign(s, "KZRB=", 5) appends ", KZRB=5" with no spaces
    // around the sign.
    s += ", ";
    s += name;
    appendInt(s, v);
}

}  // namespace

// An age of 30000 or more, or -1, means the event is now. Otherwise, for example, age 3 goes back
// 3 * 10 - 7 = 23 seconds.
LocalTime EventMoment(const LocalTime& now, int age)
{
    if (age >= 30000 || age == -1)
        return now;
    // Tens of seconds less 0.7, so 2 s for age 0; done in whole seconds.
    const std::int64_t back = age == 0 ? 2 : std::int64_t{age} * 10 - 7;
    // The subtraction is done on serial seconds, not on the date and time fields, so a moment
    // pulled back across midnight gets the earlier date.
    LocalTime t = fromSerialSeconds(serialSeconds(now) - back);
    return t;
}

// Cacc is idis * tdis / 60, Cet is cetBase * 10, and Proc is Cacc * 10 / cetBase, with integer
// division truncating toward zero. For example, idis 30, tdis 120 and cetBase 10 give Cacc 3600 /
// 60 = 60, Cet 100 and Proc 600 / 10 = 60. With cetBase 0, Proc is left as DischargeFigures holds
// it.
DischargeFigures ComputeDischarge(std::int32_t idis, std::int32_t tdis, std::int32_t cetBase)
{
    // The products wrap in 32 bits as they always have; done through unsigned to stay defined.
    DischargeFigures f;
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(idis) * static_cast<std::uint32_t>(tdis));
    f.Cacc = product / 60;
    f.Cet = static_cast<std::int32_t>(static_cast<std::uint32_t>(cetBase) * 10u);
    if (cetBase != 0) {
        const auto tenfold = static_cast<std::int32_t>(static_cast<std::uint32_t>(f.Cacc) * 10u);
        // INT_MIN / -1 does not fit; it wraps to INT_MIN like the other products.
        f.Proc = (tenfold == INT_MIN && cetBase == -1) ? INT_MIN : tenfold / cetBase;
    }
    return f;
}

// While the connection is down, the job is dropped with nothing run and nothing reported.
void DirectJobs::submit(DbJob job)
{
    if (!db_.isConnected())
        return;
    if (!job.isSummary()) {
        db_.RunSql(job.statement, job.label);
        return;
    }
    // A failed count query also yields 0 here, so a failure to count leads to the INSERT.
    if (RunSummaryCount(db_, job.count) == 0)
        db_.RunSql(job.statement, job.label);
    else
        db_.RunSql(job.update, job.updateLabel);
}

// Returns 0 when the query fails or returns no rows. Otherwise the first column of the last
// non-empty row is taken as a decimal.
int RunSummaryCount(SqlConnection& db, std::string_view countQuery)
{
    std::vector<SqlRow> rows;
    if (db.RunSqlRows(countQuery, kCountLabel, rows) != 0)
        return 0;
    int count = 0;
    for (const SqlRow& row : rows)
        if (!row.empty())
            count = ReadDecimalColumn(row[0]);
    return count;
}

// The TabNum is quoted and escaped into the text; the doubled spaces are part of the statement as
// written.
std::string CountStatement(std::string_view tabNum)
{
    std::string s = "SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= ";
    appendQuotedEscaped(s, tabNum);
    s += ";";
    return s;
}

// 0 when disconnected, the same answer as a TabNum with no summary row.
int GetCOUNT(SqlConnection& db, std::string_view tabNum)
{
    if (!db.isConnected())
        return 0;
    return RunSummaryCount(db, CountStatement(tabNum));
}

// direct_ stays empty here, and jobs_ refers to the caller's sink, which must outlive this object.
RecordWriters::RecordWriters(JobSink& jobs, const Clock& clock) : jobs_(jobs), clock_(clock) {}

// jobs_ binds to *direct_, so this relies on direct_ being initialised before jobs_, which is a
// matter of their declaration order.
RecordWriters::RecordWriters(SqlConnection& db, const Clock& clock)
    : direct_(std::make_unique<DirectJobs>(db)),
      jobs_(*direct_),
      clock_(clock)
{
}

RecordWriters::~RecordWriters() = default;

void RecordWriters::send(std::string statement, std::string_view label)
{
    DbJob job;
    job.statement = std::move(statement);
    job.label = label;
    jobs_.submit(std::move(job));
}

// Count, INSERT and UPDATE travel in one job, so whether a row exists is decided when the sink
// runs the job, not when the record is built.
void RecordWriters::sendSummary(std::string_view tabNum, std::string insert, std::string_view insertLabel,
                                std::string update, std::string_view updateLabel)
{
    DbJob job;
    job.count = CountStatement(tabNum);
    job.statement = std::move(insert);
    job.label = insertLabel;
    job.update = std::move(update);
    job.updateLabel = updateLabel;
    jobs_.submit(std::move(job));
}

// "UPDATE BATTALL SET DATE=...,TIME=...," : a bare comma after the date and the time.
std::string RecordWriters::beginUpdate(const LocalTime& moment) const
{
    std::string s;
    s.reserve(256);
    s += "UPDATE BATTALL SET DATE=";
    appendQuotedEscaped(s, SqlDateText(moment));
    s += ",TIME=";
    appendQuotedEscaped(s, SqlTimeText(moment));
    // The trailing comma means the first assignment must follow with no separator, which is why
    // the callers write "KZR=" or "IDIS=" directly before any assign().
    s += ",";
    return s;
}

void RecordWriters::endUpdate(std::string& s, std::string_view tabNum) const
{
    s += " WHERE TABNUM=";
    appendQuotedEscaped(s, tabNum);
    s += ";";
}

// fabNum follows the text as the fourth column, after Date, Time and the key. For example, the
// result reads "... VALUES ('date', 'time', 'T1', 7, 3, 4);".
std::string RecordWriters::rowStatement(std::string_view head, const LocalTime& moment, std::string_view text,
                                        std::uint64_t fabNum, std::initializer_list<std::int32_t> values) const
{
    std::string s = begin(head, moment, text);
    valueU64(s, fabNum);
    for (std::int32_t v : values)
        value(s, v);
    s += ");";
    return s;
}

// For heads with no FabNum column (the BATTALL ones): the numbers follow the text directly.
std::string RecordWriters::rowStatement(std::string_view head, const LocalTime& moment, std::string_view text,
                                        std::initializer_list<std::int32_t> values) const
{
    std::string s = begin(head, moment, text);
    for (std::int32_t v : values)
        value(s, v);
    s += ");";
    return s;
}

// The statement is left open after the text value, with no trailing comma. Each later value brings
// its own ", ", and the caller closes it with ");".
std::string RecordWriters::begin(std::string_view head, const LocalTime& moment, std::string_view text) const
{
    std::string s;
    s.reserve(512);
    s += head;
    s += " VALUES (";
    appendQuotedEscaped(s, SqlDateText(moment));
    s += ", ";
    appendQuotedEscaped(s, SqlTimeText(moment));
    s += ", ";
    appendQuotedEscaped(s, text);
    return s;
}

// Every value goes in the order of its head's columns.
void RecordWriters::AddEvent(const EventRow& row)
{
    // Date and time of one moment, so that an event just before midnight keeps its date.
    send(rowStatement(kEventHead, EventMoment(clock_.now(), row.age), row.tabNum, row.fabNum,
                      {row.eventCode, row.nsp1, row.nsp2, row.state, row.parameter1, row.parameter2, row.parameter3,
                       row.parameter4, row.parameter5, row.fl, row.station, row.section, row.brigade, row.wtbNum}),
         "AddEvent");
}

// The number and order of values must match head's columns after FabNum; nothing here checks them.
void RecordWriters::AddRecordRow(std::string_view head, std::string_view label, std::string_view tabNum,
                                 std::uint64_t fabNum, std::initializer_list<std::int32_t> values)
{
    send(rowStatement(head, clock_.now(), tabNum, fabNum, values), label);
}

// missedReplies fills the last column, FLN.
void RecordWriters::AddStat(const CellStatisticsRow& row)
{
    send(rowStatement(kStatHead, clock_.now(), row.indNum, row.fabNum,
                      {row.upw, row.uzr, row.u5v, row.gr, row.upwMin, row.upwMax, row.uzrMin, row.uzrMax, row.u5vMin,
                       row.u5vMax, row.grMin, row.grMax, row.missedReplies}),
         "AddStat");
}

void RecordWriters::AddAccCH(const ChargeRow& row)
{
    // Both statements go out whatever the first one's fate; each reads the clock anew.
    for (const auto& [head, label] : {std::pair{kAccChHead, std::string_view("AddAccCH")},
                                      std::pair{kAccChRepHead, std::string_view("AddAccCH Rep")}}) {
        send(rowStatement(head, clock_.now(), row.tabNum, row.fabNum,
                          {row.chargeCount, row.kzrb, row.batteryType, row.station, row.section, row.brigade, row.fzar,
                           row.voltage, row.current, row.v2z, row.i2z, row.batteryNumber, row.chargedCapacity}),
             label);
    }
}

// The figures are computed once, so both statements carry the same Cacc, Cet and Proc.
void RecordWriters::AddChDis(const DischargeRow& row)
{
    const DischargeFigures f = ComputeDischarge(row.dischargeCurrent, row.dischargeTime, row.cetBase);
    for (const auto& [head, label] : {std::pair{kChDisHead, std::string_view("AddChDis")},
                                      std::pair{kChDisRepHead, std::string_view("AddChDis Rep")}}) {
        send(rowStatement(head, clock_.now(), row.tabNum, row.fabNum,
                          {row.dischargeCurrent, row.dischargeTime, f.Cacc, f.Cet, f.Proc, row.batteryType, row.station,
                           row.section, row.brigade, row.fraz, row.voltage, row.current, row.batteryNumber}),
             label);
    }
}

// The values follow kChAllHead: CNAK comes fourth here, while chargeAllUpdate sets it after TIP by
// name.
std::string RecordWriters::chargeAll(const ChargeSummaryRow& row) const
{
    return rowStatement(kChAllHead, clock_.now(), row.tabNum,
                        {row.chargeCount, row.kzrb, row.batteryType, row.chargedCapacity, row.station, row.section,
                         row.brigade, row.batteryNumber});
}

std::string RecordWriters::dischargeAll(const DischargeSummaryRow& row) const
{
    const DischargeFigures f = ComputeDischarge(row.dischargeCurrent, row.dischargeTime, row.cetBase);
    return rowStatement(kDisAllHead, clock_.now(), row.tabNum,
                        {row.dischargeCurrent, row.dischargeTime, f.Cacc, f.Cet, f.Proc, row.batteryType, row.station,
                         row.section, row.brigade, row.batteryNumber});
}

// The result has the form "UPDATE BATTALL SET DATE='…',TIME='…',KZR=1, KZRB=2, … WHERE
// TABNUM='T1';".
std::string RecordWriters::chargeAllUpdate(const ChargeSummaryRow& row) const
{
    std::string s = beginUpdate(clock_.now());
    s += "KZR=";
    appendInt(s, row.chargeCount);
    assign(s, "KZRB=", row.kzrb);
    assign(s, "TIP=", row.batteryType);
    assign(s, "CNAK=", row.chargedCapacity);
    assign(s, "ST=", row.station);
    assign(s, "UCH=", row.section);
    assign(s, "BRIG=", row.brigade);
    assign(s, "NUMBATT=", row.batteryNumber);
    endUpdate(s, row.tabNum);
    return s;
}

// Recomputes the discharge figures from the row, so they match what dischargeAll would insert for
// the same row.
std::string RecordWriters::dischargeAllUpdate(const DischargeSummaryRow& row) const
{
    const DischargeFigures f = ComputeDischarge(row.dischargeCurrent, row.dischargeTime, row.cetBase);
    std::string s = beginUpdate(clock_.now());
    s += "IDIS=";
    appendInt(s, row.dischargeCurrent);
    assign(s, "TDIS=", row.dischargeTime);
    assign(s, "CACC=", f.Cacc);
    assign(s, "CET=", f.Cet);
    assign(s, "PROC=", f.Proc);
    assign(s, "TIP=", row.batteryType);
    assign(s, "ST=", row.station);
    assign(s, "UCH=", row.section);
    assign(s, "BRIG=", row.brigade);
    assign(s, "NUMBATT=", row.batteryNumber);
    endUpdate(s, row.tabNum);
    return s;
}

// Inserts with no count first, so a second call for one TabNum adds a further BATTALL row;
// ChargeSummary is the path that checks.
void RecordWriters::AddCHALL(const ChargeSummaryRow& row)
{
    send(chargeAll(row), "AddCHALL");
}

void RecordWriters::AddDISSALL(const DischargeSummaryRow& row)
{
    send(dischargeAll(row), "AddDISSALL");
}

// Changes every BATTALL row with this TabNum, and none when no row has it.
void RecordWriters::UpdCHALL(const ChargeSummaryRow& row)
{
    send(chargeAllUpdate(row), "UpdCHALL");
}

void RecordWriters::UpdDISSALL(const DischargeSummaryRow& row)
{
    send(dischargeAllUpdate(row), "UpdDISSALL");
}

// The count decides at the moment the step runs; both texts carry the moment the record came.
void RecordWriters::ChargeSummary(const ChargeSummaryRow& row)
{
    sendSummary(row.tabNum, chargeAll(row), "AddCHALL", chargeAllUpdate(row), "UpdCHALL");
}

void RecordWriters::DischargeSummary(const DischargeSummaryRow& row)
{
    sendSummary(row.tabNum, dischargeAll(row), "AddDISSALL", dischargeAllUpdate(row), "UpdDISSALL");
}

}  // namespace qel
