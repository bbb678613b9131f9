/*
 * Keeps a book of battery charges and discharges keyed by personnel number. A background reader
 * thread fills it from database history in chunks, while live records arrive through
 * BatteryRecordTee. bookMutex_ guards the book and statusMutex_ guards status_, told_ and
 * failedAtMs_. The main thread's tick reports each finished read once, restarts a read that has
 * not started or has failed after kRetryMs, and refreshes estimates a slice at a time. Reports,
 * counts, CSV and a cached document are all built from the book under bookMutex_.
 */
#include "app/battery_watch.h"

#include "app/platform.h"

#include <chrono>
#include <cstring>

#include "common/cp1251.h"
#include "common/record_time.h"
#include "common/sinks.h"
#include "db/mariadb_connection.h"
#include "db/record_writers.h"
#include "http/battery_document.h"

namespace qel {

namespace {

// Rows go into the book this many at a time, so that the main thread waits little.
constexpr std::size_t kSliceRows = 256;
// Estimates made ahead per slice (on the reader after a read, on the main thread per tick).
constexpr int kRefreshSlice = 100;

// A personnel number as the book keys it: the first six bytes, as the stations send it
// and the directory matches it.
std::string_view Key(std::string_view tabNum)
{
    // A shorter number is kept whole; "12345678" becomes "123456".
    return tabNum.substr(0, 6);
}

// The reader's own error sink: the last report, told by the main thread.
class LastError final : public ErrorSink {
public:
    void ReportError(int number, std::string_view text, std::string_view) override
    {
        // Only the last report is kept, converted from CP1251 to UTF-8 so that it can go into the
        // status line.
        this->number = number;
        this->text = cp1251ToUtf8(text);
    }
    void ShowErrorWindow() override {}
    void showErrorWindow() override {}
    void hideErrorWindow() override {}
    int number = 0;
    std::string text;
};

LocalTime DayOf(std::int64_t seconds)
{
    // Midnight of the day that holds the given seconds, so a history span always starts at the
    // beginning of a day.
    LocalTime t = RecordTime(seconds);
    t.hour = t.minute = t.second = 0;
    return t;
}

}  // namespace

// read_ covers midnight of the day historyDays before now, up to now, in chunks of chunkRows rows.
BatteryWatch::BatteryWatch(const Clock& clock, const WorkerDirectory& directory, const BatteryWatchOptions& options)
    : clock_(clock),
      directory_(directory),
      options_(options),
      book_(options.health),
      read_(DayOf(RecordSeconds(clock.now()) - std::int64_t{options.historyDays} * 86400), clock.now(),
            options.chunkRows)
{
}

BatteryWatch::~BatteryWatch()
{
    // stop_ is set before joining, so the chunk loop, rest and the final refresh loop all end
    // early instead of finishing the read.
    stop_ = true;
    joinReader();
}

std::int64_t BatteryWatch::now() const
{
    return RecordSeconds(clock_.now());
}

void BatteryWatch::joinReader()
{
    if (reader_.joinable())
        reader_.join();
}

void BatteryWatch::readHistory(const DbTarget& target)
{
    // At most one reader runs. Once the history has been read it is never read again. Reading is
    // set under the lock before the thread starts, so a tick in between does not start a second
    // one.
    if (running_)
        return;
    {
        std::lock_guard lock(statusMutex_);
        if (status_.history == History::Read)
            return;
        status_.history = History::Reading;
    }
    // Reaps a reader that has already finished before its std::thread object is replaced;
    // assigning to a joinable thread would terminate.
    joinReader();
    running_ = true;
    reader_ = std::thread(&BatteryWatch::readerLoop, this, target);
}

void BatteryWatch::readerLoop(DbTarget target)
{
    const std::int64_t startMs = clock_.steadyMs();
    LastError errors;
    MariaDbConnection db(errors);
    // The hosts in order (the first is the one the records go to) until one answers.
    int error = 0;
    // Stops at the first host that connects. If none answers, error keeps the last host's code and
    // the loop below never runs.
    for (const DbHost& host : HostsOf(target))
        if ((error = db.ConnectDb(host.name, target.user, target.password, host.port)) == 0)
            break;
    std::vector<BatteryHistoryRow> rows;
    LowerThisThreadsPriority();
    while (error == 0 && !read_.done() && !stop_) {
        const auto chunkStart = std::chrono::steady_clock::now();  // the real time the chunk takes
        error = read_.next(db, rows);
        const std::int64_t at = now();
        // The lock is released every 256 rows, so dischargeRecorded, tick and the report calls
        // wait for one slice at most, not for a whole chunk.
        for (std::size_t from = 0; from < rows.size(); from += kSliceRows) {
            std::lock_guard lock(bookMutex_);
            for (std::size_t i = from; i < rows.size() && i < from + kSliceRows; ++i) {
                const BatteryHistoryRow& r = rows[i];
                if (r.discharge)
                    book_.addDischarge(Key(r.tabNum), r.batteryNumber, {r.at, r.percent, r.minutes, r.ratedBase}, at);
                else
                    book_.addCharge(Key(r.tabNum), r.batteryNumber, r.at, at);
            }
        }
        {
            std::lock_guard lock(statusMutex_);
            status_.rowsRead = read_.rowsRead();
            status_.unreadable = read_.unreadable();
        }
        // Pauses for restPercent of the chunk's own time. For example, a chunk of 200 ms with
        // restPercent 50 rests 100 ms, and rest caps any pause at 1 s.
        rest((std::chrono::steady_clock::now() - chunkStart) * options_.restPercent / 100);
    }
    // Once everything is read, estimates are refreshed 100 at a time until refresh reports nothing
    // left, with the lock released between slices.
    if (error == 0 && read_.done()) {
        const std::int64_t at = now();
        for (;;) {
            std::lock_guard lock(bookMutex_);
            if (stop_ || book_.refresh(at, kRefreshSlice) == 0)
                break;
        }
    }
    {
        std::lock_guard lock(statusMutex_);
        if (error != 0) {
            status_.history = History::Failed;
            status_.why = errors.text.empty() ? "error " + std::to_string(error) : errors.text;
            failedAtMs_ = clock_.steadyMs();
        } else if (read_.done()) {
            status_.history = History::Read;
            status_.readMs = clock_.steadyMs() - startMs;
        } else {
            status_.history = History::NotRead;  // stopped
        }
        // Cleared so that the next tick reports this outcome exactly once.
        told_ = false;
    }
    // Cleared only after the status is written, so a tick that sees no reader running also sees
    // its final state.
    running_ = false;
}

void BatteryWatch::rest(std::chrono::steady_clock::duration d)
{
    // In short steps, so that a stop is not kept waiting.
    const auto until =
        std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(d, std::chrono::seconds(1));
    while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string BatteryWatch::tick(const DbTarget& target, bool databaseUp)
{
    std::string line;
    bool start = false;
    {
        std::lock_guard lock(statusMutex_);
        if (!told_ && !running_) {
            told_ = true;
            if (status_.history == History::Read)
                line = "Battery history read: " + std::to_string(status_.rowsRead) + " records in " +
                       std::to_string(status_.readMs) + " ms";
            else if (status_.history == History::Failed)
                line = "Battery history not read: " + status_.why;
        }
        // A read starts only while the database is up: when it was never read or was stopped, or
        // when it failed and kRetryMs have passed since.
        start = !running_ && databaseUp &&
                (status_.history == History::NotRead ||
                 (status_.history == History::Failed && clock_.steadyMs() - failedAtMs_ >= kRetryMs));
    }
    if (start)
        readHistory(target);
    // try_to_lock lets tick skip the refresh while the reader holds the book, rather than blocking
    // the main thread.
    if (std::unique_lock lock(bookMutex_, std::try_to_lock); lock.owns_lock())
        book_.refresh(now(), kRefreshSlice);
    return line;
}

void BatteryWatch::dischargeRecorded(std::string_view tabNum, const DischargeRecord& record)
{
    // The capacity share exactly as the writers put it into the row (Proc).
    const int percent = ComputeDischarge(record.dischargeCurrent, record.dischargeTime, record.cetBase).Proc;
    const std::int64_t at = now();
    std::lock_guard lock(bookMutex_);
    book_.addDischarge(Key(tabNum), record.batteryNumber, {at, percent, record.dischargeTime, record.cetBase}, at);
}

void BatteryWatch::chargeRecorded(std::string_view tabNum, const ChargeRecord& record)
{
    const std::int64_t at = now();
    std::lock_guard lock(bookMutex_);
    book_.addCharge(Key(tabNum), record.batteryNumber, at, at);
}

BatteryWatch::Status BatteryWatch::status() const
{
    Status s;
    {
        std::lock_guard lock(statusMutex_);
        s = status_;
    }
    // The status copy and the book count are taken under separate locks, one after the other,
    // never both at once.
    std::lock_guard lock(bookMutex_);
    s.leftOut = book_.counts().leftOut;
    return s;
}

BatteryReport BatteryWatch::report(const std::vector<BatteryWorker>& workers) const
{
    // Callers' numbers are cut to six bytes so they meet the book's keys.
    std::vector<BatteryWorker> keyed = workers;
    for (BatteryWorker& w : keyed)
        w.tabNum = std::string(Key(w.tabNum));
    std::lock_guard lock(bookMutex_);
    return MakeBatteryReport(book_, keyed, now(), options_.notChargedHours);
}

namespace {

const char* HistoryStateName(BatteryWatch::History h)
{
    switch (h) {
    case BatteryWatch::History::NotRead:
        return "not read";
    case BatteryWatch::History::Reading:
        return "reading";
    case BatteryWatch::History::Read:
        return "read";
    case BatteryWatch::History::Failed:
        return "failed";
    }
    // Reached only for a value outside the four states.
    return "not read";
}

}  // namespace

// The workers of the directory, keyed as the book keys them.
std::vector<BatteryWorker> BatteryWatch::workers() const
{
    std::vector<BatteryWorker> workers;
    workers.reserve(static_cast<std::size_t>(directory_.count()));
    for (int i = 0; i < directory_.count(); ++i) {
        const WorkerEntry& e = directory_.entry(i);
        // TABNUM may fill its field without a NUL, so its length is bounded by the field; workers
        // with an empty number are left out.
        const std::string_view tab(e.TABNUM, strnlen(e.TABNUM, sizeof e.TABNUM));
        if (!tab.empty())
            workers.push_back({std::string(Key(tab)), e.ST});
    }
    return workers;
}

void BatteryWatch::document(std::string& out) const
{
    const Status s = status();
    const std::int64_t nowMs = clock_.steadyMs();
    std::lock_guard lock(documentMutex_);
    MadeDocument& d = document_;
    // The text is rebuilt when none exists, when the history state has changed, when it is
    // kDocumentLifeMs old, or when the steady clock reads earlier than its time. bookMutex_ is
    // taken inside documentMutex_ here.
    if (!d.made || d.history != s.history || nowMs - d.atMs >= kDocumentLifeMs || nowMs < d.atMs) {
        const BatteryHistoryFacts facts{HistoryStateName(s.history), s.why, s.rowsRead, s.unreadable, s.leftOut};
        RenderBatteryDocument(report(workers()), facts, d.text);
        d.atMs = nowMs;
        d.history = s.history;
        d.made = true;
    }
    out = d.text;
}

void BatteryWatch::csv(std::string& out) const
{
    out = BatteryCsv(report(workers()));
}

BatteryCounts BatteryWatch::counts() const
{
    const std::vector<BatteryWorker> workers = this->workers();
    std::lock_guard lock(bookMutex_);
    return CountBatteries(book_, workers, now(), options_.notChargedHours);
}

bool BatteryWatch::waitForRead(int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 5 ms. It also returns true when no read was ever started or a read failed.
    while (running_) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void BatteryRecordTee::AddRecord(const RecordSource& source, const StationRecord& record)
{
    // The row is written first; the book then learns of it under its own time.
    writers_.AddRecord(source, record);
    if (const auto* charge = std::get_if<ChargeRecord>(&record))
        watch_.chargeRecorded(source.tabNum, *charge);
    else if (const auto* discharge = std::get_if<DischargeRecord>(&record))
        watch_.dischargeRecorded(source.tabNum, *discharge);
}

}  // namespace qel
