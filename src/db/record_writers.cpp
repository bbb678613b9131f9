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
constexpr std::string_view kChAllHead =
    "INSERT INTO BATTALL (Date ,  Time , TabNum,      KZR, KZRB, TIP, CNAK,\t ST, UCH, BRIG, NUMBATT)";
constexpr std::string_view kDisAllHead =
    "INSERT INTO BATTALL (Date ,  Time , TabNum,      IDIS, TDIS, CACC,  CET, PROC,TIP,\t ST, UCH, BRIG, NUMBATT)";

void appendInt(std::string& s, std::int32_t v)
{
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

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
    s += ", ";
    s += name;
    appendInt(s, v);
}

}  // namespace

LocalTime EventMoment(const LocalTime& now, int age)
{
    if (age >= 30000 || age == -1)
        return now;
    // Tens of seconds less 0.7, so 2 s for age 0; done in whole seconds.
    const std::int64_t back = age == 0 ? 2 : std::int64_t{age} * 10 - 7;
    LocalTime t = fromSerialSeconds(serialSeconds(now) - back);
    return t;
}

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

void DirectJobs::submit(DbJob job)
{
    if (!db_.isConnected())
        return;
    if (!job.isSummary()) {
        db_.RunSql(job.statement, job.label);
        return;
    }
    if (RunSummaryCount(db_, job.count) == 0)
        db_.RunSql(job.statement, job.label);
    else
        db_.RunSql(job.update, job.updateLabel);
}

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

std::string CountStatement(std::string_view tabNum)
{
    std::string s = "SELECT COUNT(*)  FROM BATTALL  WHERE TABNUM= ";
    appendQuotedEscaped(s, tabNum);
    s += ";";
    return s;
}

int GetCOUNT(SqlConnection& db, std::string_view tabNum)
{
    if (!db.isConnected())
        return 0;
    return RunSummaryCount(db, CountStatement(tabNum));
}

RecordWriters::RecordWriters(JobSink& jobs, const Clock& clock) : jobs_(jobs), clock_(clock) {}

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
    s += ",";
    return s;
}

void RecordWriters::endUpdate(std::string& s, std::string_view tabNum) const
{
    s += " WHERE TABNUM=";
    appendQuotedEscaped(s, tabNum);
    s += ";";
}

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

void RecordWriters::AddEvent(std::string_view tabNum, std::uint64_t fabNum, int ksob, int nsp1, int nsp2, int fl,
                             int st, int uch, int brig, int wtbnum, int age, int pstat, int parm1, int parm2, int parm3,
                             int parm4, int parm5)
{
    // Date and time of one moment, so that an event just before midnight keeps its date.
    std::string s = begin(kEventHead, EventMoment(clock_.now(), age), tabNum);
    valueU64(s, fabNum);
    for (int v : {ksob, nsp1, nsp2, pstat, parm1, parm2, parm3, parm4, parm5, fl, st, uch, brig, wtbnum})
        value(s, v);
    s += ");";
    send(std::move(s), "AddEvent");
}

void RecordWriters::AddStat(std::string_view indNum, std::uint64_t fabNum, int upw, int uzr, int u5v, int gr,
                            int upwmin, int upwmax, int uzrmin, int uzrmax, int u5vmin, int u5vmax, int grmin,
                            int grmax, int fln)
{
    std::string s = begin(kStatHead, clock_.now(), indNum);
    valueU64(s, fabNum);
    for (int v : {upw, uzr, u5v, gr, upwmin, upwmax, uzrmin, uzrmax, u5vmin, u5vmax, grmin, grmax, fln})
        value(s, v);
    s += ");";
    send(std::move(s), "AddStat");
}

void RecordWriters::AddAccCH(std::string_view tabNum, std::uint64_t fabNum, int kzr, int kzrb, int tip, int st, int uch,
                             int brig, int fzar, int vreal, int ireal, int v2z, int i2z, int numbatt, int cnak)
{
    // Both statements go out whatever the first one's fate; each reads the clock anew.
    for (const auto& [head, label] : {std::pair{kAccChHead, std::string_view("AddAccCH")},
                                      std::pair{kAccChRepHead, std::string_view("AddAccCH Rep")}}) {
        std::string s = begin(head, clock_.now(), tabNum);
        valueU64(s, fabNum);
        for (int v : {kzr, kzrb, tip, st, uch, brig, fzar, vreal, ireal, v2z, i2z, numbatt, cnak})
            value(s, v);
        s += ");";
        send(std::move(s), label);
    }
}

void RecordWriters::AddChDis(std::string_view tabNum, std::uint64_t fabNum, int idis, int tdis, int cetBase, int tip,
                             int st, int uch, int brig, int fraz, int vreal, int ireal, int numbatt)
{
    const DischargeFigures f = ComputeDischarge(idis, tdis, cetBase);
    for (const auto& [head, label] : {std::pair{kChDisHead, std::string_view("AddChDis")},
                                      std::pair{kChDisRepHead, std::string_view("AddChDis Rep")}}) {
        std::string s = begin(head, clock_.now(), tabNum);
        valueU64(s, fabNum);
        for (int v : {idis, tdis, f.Cacc, f.Cet, f.Proc, tip, st, uch, brig, fraz, vreal, ireal, numbatt})
            value(s, v);
        s += ");";
        send(std::move(s), label);
    }
}

std::string RecordWriters::chargeAll(std::string_view tabNum, int kzr, int kzrb, int tip, int cnak, int st, int uch,
                                     int brig, int numbatt) const
{
    std::string s = begin(kChAllHead, clock_.now(), tabNum);
    for (int v : {kzr, kzrb, tip, cnak, st, uch, brig, numbatt})
        value(s, v);
    s += ");";
    return s;
}

std::string RecordWriters::dischargeAll(std::string_view tabNum, int idis, int tdis, int cetBase, int tip, int st,
                                        int uch, int brig, int numbatt) const
{
    const DischargeFigures f = ComputeDischarge(idis, tdis, cetBase);
    std::string s = begin(kDisAllHead, clock_.now(), tabNum);
    for (int v : {idis, tdis, f.Cacc, f.Cet, f.Proc, tip, st, uch, brig, numbatt})
        value(s, v);
    s += ");";
    return s;
}

std::string RecordWriters::chargeAllUpdate(std::string_view tabNum, int kzr, int kzrb, int tip, int cnak, int st,
                                           int uch, int brig, int numbatt) const
{
    std::string s = beginUpdate(clock_.now());
    s += "KZR=";
    appendInt(s, kzr);
    assign(s, "KZRB=", kzrb);
    assign(s, "TIP=", tip);
    assign(s, "CNAK=", cnak);
    assign(s, "ST=", st);
    assign(s, "UCH=", uch);
    assign(s, "BRIG=", brig);
    assign(s, "NUMBATT=", numbatt);
    endUpdate(s, tabNum);
    return s;
}

std::string RecordWriters::dischargeAllUpdate(std::string_view tabNum, int idis, int tdis, int cetBase, int tip, int st,
                                              int uch, int brig, int numbatt) const
{
    const DischargeFigures f = ComputeDischarge(idis, tdis, cetBase);
    std::string s = beginUpdate(clock_.now());
    s += "IDIS=";
    appendInt(s, idis);
    assign(s, "TDIS=", tdis);
    assign(s, "CACC=", f.Cacc);
    assign(s, "CET=", f.Cet);
    assign(s, "PROC=", f.Proc);
    assign(s, "TIP=", tip);
    assign(s, "ST=", st);
    assign(s, "UCH=", uch);
    assign(s, "BRIG=", brig);
    assign(s, "NUMBATT=", numbatt);
    endUpdate(s, tabNum);
    return s;
}

void RecordWriters::AddCHALL(std::string_view tabNum, int kzr, int kzrb, int tip, int cnak, int st, int uch, int brig,
                             int numbatt)
{
    send(chargeAll(tabNum, kzr, kzrb, tip, cnak, st, uch, brig, numbatt), "AddCHALL");
}

void RecordWriters::AddDISSALL(std::string_view tabNum, int idis, int tdis, int cetBase, int tip, int st, int uch,
                               int brig, int numbatt)
{
    send(dischargeAll(tabNum, idis, tdis, cetBase, tip, st, uch, brig, numbatt), "AddDISSALL");
}

void RecordWriters::UpdCHALL(std::string_view tabNum, int kzr, int kzrb, int tip, int cnak, int st, int uch, int brig,
                             int numbatt)
{
    send(chargeAllUpdate(tabNum, kzr, kzrb, tip, cnak, st, uch, brig, numbatt), "UpdCHALL");
}

void RecordWriters::UpdDISSALL(std::string_view tabNum, int idis, int tdis, int cetBase, int tip, int st, int uch,
                               int brig, int numbatt)
{
    send(dischargeAllUpdate(tabNum, idis, tdis, cetBase, tip, st, uch, brig, numbatt), "UpdDISSALL");
}

// The count decides at the moment the step runs; both texts carry the moment the record came.
void RecordWriters::ChargeSummary(std::string_view tabNum, int kzr, int kzrb, int tip, int cnak, int st, int uch,
                                  int brig, int numbatt)
{
    sendSummary(tabNum, chargeAll(tabNum, kzr, kzrb, tip, cnak, st, uch, brig, numbatt), "AddCHALL",
                chargeAllUpdate(tabNum, kzr, kzrb, tip, cnak, st, uch, brig, numbatt), "UpdCHALL");
}

void RecordWriters::DischargeSummary(std::string_view tabNum, int idis, int tdis, int cetBase, int tip, int st, int uch,
                                     int brig, int numbatt)
{
    sendSummary(tabNum, dischargeAll(tabNum, idis, tdis, cetBase, tip, st, uch, brig, numbatt), "AddDISSALL",
                dischargeAllUpdate(tabNum, idis, tdis, cetBase, tip, st, uch, brig, numbatt), "UpdDISSALL");
}

}  // namespace qel
