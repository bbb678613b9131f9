/*
 * Writes back-dated demo rows for the cells that have wearing batteries, one discharge and one
 * charge per cell per day, as INSERT text handed to a sink. Inserts batches the rows of one table
 * and passes each full statement on. writeHistory runs each battery through measureDischarge and
 * chargeCycle as it writes, so the cells come out aged, and it flushes both tables at the end.
 * historyStatements keeps the statements in memory, runHistory executes them on MySQL in one
 * transaction, and writeTruth dumps each aged battery for comparison.
 */
#include "history_seed.h"

#include <mysql.h>

#include <cstdio>
#include <ctime>

#include "common/record_time.h"

namespace qel::sim {

namespace {

// Collects the rows of one table into INSERT statements of at most a given number of rows and
// hands each on as it is full; false once the taker has refused one.
class Inserts {
public:
    // Keeps a reference to sink, so the sink must outlive this object.
    Inserts(const StatementSink& sink, const char* head, int rowsPerStatement)
        : sink_(sink),
          head_(head),
          limit_(rowsPerStatement)
    {
    }
    bool add(const std::string& row)
    {
        // The first row of a statement starts it with the head; each later row is joined with a
        // comma.
        if (rows_ == 0)
            text_ = head_;
        else
            text_ += ',';
        text_ += row;
        // The statement goes out as soon as it holds limit_ rows, and add returns flush's answer;
        // with rowsPerStatement 1 or less, every row flushes at once.
        return ++rows_ < limit_ || flush();
    }
    bool flush()
    {
        // An empty batch counts as success, so a closing flush with nothing pending sends nothing.
        const bool ok = rows_ == 0 || sink_(text_);
        rows_ = 0;
        return ok;
    }

private:
    const StatementSink& sink_;
    const char* head_;
    int limit_;
    int rows_ = 0;
    std::string text_;
};

// The personnel number as a hexadecimal literal: its bytes as they are, whatever they are.
std::string tabLiteral(const Cell& c)
{
    std::string s = "X'";
    char hex[3];
    // At most six bytes, stopping at the first NUL, each written as two hex digits: "123" becomes
    // X'313233'.
    for (int i = 0; i < 6 && c.tab[i] != '\0'; ++i) {
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c.tab[i]));
        s += hex;
    }
    return s + "'";
}

// Splits a record-seconds count into local date and time as two quoted SQL literals, date first.
std::string when(std::int64_t seconds)
{
    const LocalTime t = RecordTime(seconds);
    char text[40];
    std::snprintf(text, sizeof text, "'%04d-%02d-%02d','%02d:%02d:%02d'", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

}  // namespace

std::int64_t localNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Reentrant conversion; tm's year counts from 1900 and its month from 0, hence the offsets
    // below.
    localtime_r(&now, &local);
    return RecordSeconds(
        LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

bool writeHistory(std::vector<Cell>& cells, int days, std::int64_t now, Rng& rng, const StatementSink& sink,
                  int rowsPerStatement)
{
    Inserts discharges(sink,
                       "INSERT INTO accumdis (Date, Time, TabNum, FabNum, IDIS, TDIS, Cacc, Cet, Proc, Tip, ST, UCH, "
                       "BRIG, FRAZ, VREAL, IREAL, NUMBATT) VALUES ",
                       rowsPerStatement);
    Inserts charges(sink,
                    "INSERT INTO accumch (Date, Time, TabNum, FabNum, KZR, KZRB, Tip, ST, UCH, BRIG, FZAR, VREAL, "
                    "IREAL, V2Z, I2Z, NUMBATT, CNAK) VALUES ",
                    rowsPerStatement);
    char row[256];
    for (Cell& c : cells) {
        // Cells without a wearing battery get no history at all.
        if (!c.ageing)
            continue;
        // A lamp that will not come back stopped coming a few days ago.
        const int lastDay = c.chargesLeft >= 0 ? rng.range(1, 3) : 0;
        for (int day = days; day > lastDay; --day) {
            // Back from the shift, tested, then on charge; the last charge ended 1 to 4 hours ago.
            const std::int64_t back = now - std::int64_t{day - 1} * 86400 - rng.range(5 * 3600, 8 * 3600);
            const MeasuredDischarge m = measureDischarge(c.battery, rng);
            // Cacc in mAh is current times runtime in hours: 538 mA for 780 min gives 6994.
            const int cacc = kTestCurrent * m.minutes / 60;
            // Proc is cacc*10/kRatedBase in integer arithmetic, so 6994 gives 99. UCH and BRIG are
            // written as 0 and FRAZ as 1.
            std::snprintf(row, sizeof row, "(%s,%s,%llu,%d,%d,%d,%d,%d,%d,%d,0,0,1,%d,%d,%d)", when(back).c_str(),
                          tabLiteral(c).c_str(), static_cast<unsigned long long>(c.fab), kTestCurrent, m.minutes, cacc,
                          kRatedBase * 10, cacc * 10 / kRatedBase, c.tip, c.station, rng.range(3580, 3660),
                          kTestCurrent - rng.range(0, 10), c.numbatt);
            if (!discharges.add(row))
                return false;

            // Counted before the charge row, as enter does in the live run, so the row carries the
            // new count.
            ++c.kzr;
            const std::int64_t charged = back + rng.range(3 * 3600, 4 * 3600);
            std::snprintf(row, sizeof row, "(%s,%s,%llu,%d,0,%d,%d,0,0,1,%d,%d,4200,%d,%d,%d)", when(charged).c_str(),
                          tabLiteral(c).c_str(), static_cast<unsigned long long>(c.fab), c.kzr, c.tip, c.station,
                          rng.range(4140, 4190), rng.range(760, 800), rng.range(140, 160), c.numbatt,
                          rng.range(1800, 2200));
            if (!charges.add(row))
                return false;
            // Wear comes after both rows, so both carry the battery number from before any
            // replacement.
            if (chargeCycle(c.battery, rng)) {
                ++c.numbatt;
                c.battery = newBattery(rng);
            }
        }
        // The lamp ends idle with no charges left, so advanceLife keeps it out in the live run.
        if (c.chargesLeft >= 0) {  // out with its worker since, and staying out
            c.chargesLeft = 0;
            c.phase = Phase::Idle;
        }
    }
    // Discharges are flushed first; if that fails, the charges are not flushed.
    return discharges.flush() && charges.flush();
}

std::vector<std::string> historyStatements(std::vector<Cell>& cells, int days, std::int64_t now, Rng& rng,
                                           int rowsPerStatement)
{
    std::vector<std::string> out;
    // The sink never refuses, so every statement is kept and the result can be ignored.
    writeHistory(
        cells, days, now, rng,
        [&out](const std::string& statement) {
            out.push_back(statement);
            return true;
        },
        rowsPerStatement);
    return out;
}

bool writeTruth(const std::string& path, const std::vector<Cell>& cells, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    for (const Cell& c : cells)
        if (c.ageing)
            std::fprintf(f, "%.6s %d %.3f %.5f %s\n", c.tab, c.numbatt, c.battery.capacity, c.battery.fadePerCycle,
                         trueVerdict(c.battery, 1));
    // Write errors still in the buffer can surface only at close, so its result decides success.
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}

bool runHistory(const DbOptions& db, const std::function<bool(const StatementSink&)>& produce, std::string& error)
{
    MYSQL* conn = mysql_init(nullptr);
    if (conn == nullptr) {
        error = "mysql_init failed";
        return false;
    }
    // An empty socket option is passed as nullptr so the client library uses its default. The
    // transaction opens before any statement runs.
    bool ok = mysql_real_connect(conn, db.host.c_str(), db.user.c_str(), db.password.c_str(), db.name.c_str(), db.port,
                                 db.socket.empty() ? nullptr : db.socket.c_str(), 0) != nullptr &&
              mysql_query(conn, "START TRANSACTION") == 0;
    // Each statement is sent with its explicit length; the first failure makes the sink return
    // false, which stops writeHistory.
    ok = ok && produce([conn](const std::string& statement) {
             return mysql_real_query(conn, statement.data(), statement.size()) == 0;
         });
    // COMMIT runs only if everything before it succeeded. Otherwise the connection closes with the
    // transaction still open, and the server discards it.
    ok = ok && mysql_query(conn, "COMMIT") == 0;
    if (!ok)
        error = std::string("database: ") + mysql_error(conn);
    mysql_close(conn);
    return ok;
}

}  // namespace qel::sim
