#include "app/battery_watch.h"

#include <chrono>

#include "common/cp1251.h"
#include "common/record_time.h"
#include "common/sinks.h"
#include "db/mariadb_connection.h"
#include "db/record_writers.h"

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
    return tabNum.substr(0, 6);
}

// The reader's own error sink: the last report, told by the main thread.
class LastError final : public ErrorSink {
public:
    void ReportError(int number, std::string_view text, std::string_view) override
    {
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
    LocalTime t = RecordTime(seconds);
    t.hour = t.minute = t.second = 0;
    return t;
}

}  // namespace

BatteryWatch::BatteryWatch(const Clock& clock, const BatteryWatchOptions& options)
    : clock_(clock),
      options_(options),
      book_(options.health),
      read_(DayOf(RecordSeconds(clock.now()) - std::int64_t{options.historyDays} * 86400), clock.now(),
            options.chunkRows)
{
}

BatteryWatch::~BatteryWatch()
{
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
    if (running_)
        return;
    {
        std::lock_guard lock(statusMutex_);
        if (status_.history == History::Read)
            return;
        status_.history = History::Reading;
    }
    joinReader();
    running_ = true;
    reader_ = std::thread(&BatteryWatch::readerLoop, this, target);
}

void BatteryWatch::readerLoop(DbTarget target)
{
    const std::int64_t startMs = clock_.steadyMs();
    LastError errors;
    MariaDbConnection db(errors);
    int error = db.ConnectDb(target.host, target.user, target.password);
    std::vector<BatteryHistoryRow> rows;
    while (error == 0 && !read_.done() && !stop_) {
        error = read_.next(db, rows);
        const std::int64_t at = now();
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
        std::lock_guard lock(statusMutex_);
        status_.rowsRead = read_.rowsRead();
        status_.unreadable = read_.unreadable();
    }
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
        told_ = false;
    }
    running_ = false;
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
        start = !running_ && databaseUp &&
                (status_.history == History::NotRead ||
                 (status_.history == History::Failed && clock_.steadyMs() - failedAtMs_ >= kRetryMs));
    }
    if (start)
        readHistory(target);
    if (std::unique_lock lock(bookMutex_, std::try_to_lock); lock.owns_lock())
        book_.refresh(now(), kRefreshSlice);
    return line;
}

void BatteryWatch::dischargeRecorded(const DischargeRow& row)
{
    // The capacity share exactly as the writers put it into the row (Proc).
    const int percent = ComputeDischarge(row.dischargeCurrent, row.dischargeTime, row.cetBase).Proc;
    const std::int64_t at = now();
    std::lock_guard lock(bookMutex_);
    book_.addDischarge(Key(row.tabNum), row.batteryNumber, {at, percent, row.dischargeTime, row.cetBase}, at);
}

void BatteryWatch::chargeRecorded(const ChargeRow& row)
{
    const std::int64_t at = now();
    std::lock_guard lock(bookMutex_);
    book_.addCharge(Key(row.tabNum), row.batteryNumber, at, at);
}

BatteryWatch::Status BatteryWatch::status() const
{
    Status s;
    {
        std::lock_guard lock(statusMutex_);
        s = status_;
    }
    std::lock_guard lock(bookMutex_);
    s.leftOut = book_.counts().leftOut;
    return s;
}

BatteryReport BatteryWatch::report(const std::vector<BatteryWorker>& workers) const
{
    std::vector<BatteryWorker> keyed = workers;
    for (BatteryWorker& w : keyed)
        w.tabNum = std::string(Key(w.tabNum));
    std::lock_guard lock(bookMutex_);
    return MakeBatteryReport(book_, keyed, now(), options_.notChargedHours);
}

bool BatteryWatch::waitForRead(int timeoutMs) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running_) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void BatteryRecordTee::AddAccCH(const ChargeRow& row)
{
    writers_.AddAccCH(row);
    watch_.chargeRecorded(row);
}

void BatteryRecordTee::AddChDis(const DischargeRow& row)
{
    writers_.AddChDis(row);
    watch_.dischargeRecorded(row);
}

}  // namespace qel
