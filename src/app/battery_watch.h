#pragma once
// The batteries' health as the server keeps it: read once from the database's own history
// (the last year of discharge and charge records) on a thread and a connection of its own,
// then kept up to date by every discharge and charge record as it is recorded. Nothing
// here waits for the database on the main thread: the history comes in chunks, and the
// main thread only ever waits for the book while a slice of a chunk goes in.
//
// The history covers the records written before the watch began; every record from then
// on comes by way of the record sink, so that none is counted twice.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/record_sink.h"
#include "db/battery_history.h"
#include "db/recorder_link.h"
#include "db/worker_directory.h"
#include "health/battery_book.h"
#include "health/battery_report.h"

namespace qel {

struct BatteryWatchOptions {
    HealthOptions health;
    int notChargedHours = 16;  // a lamp with no completed charge for longer is listed
    int historyDays = 365;     // how far back the history is read
    int chunkRows = 5000;      // rows per history read
    // After each chunk the reader rests this share (percent) of the time the chunk took,
    // so that the database and the processor it shares with the recorder are never taken
    // by the read for long: 100 halves the read's pace.
    int restPercent = 100;
};

class BatteryWatch {
public:
    // The report covers the workers of directory.
    BatteryWatch(const Clock& clock, const WorkerDirectory& directory, const BatteryWatchOptions& options);
    ~BatteryWatch();  // a read under way stops after its chunk
    BatteryWatch(const BatteryWatch&) = delete;
    BatteryWatch& operator=(const BatteryWatch&) = delete;

    // Starts the history read from the database target names (with several hosts, the
    // first of them that answers, in their order), unless one is under way or done. A read
    // that failed goes on where it stopped.
    void readHistory(const DbTarget& target);
    // Main thread, once a second: the first read starts once the database is up; a failed
    // read starts again kRetryMs after it failed; a slice of the estimates is made ahead.
    // Returns the news of the read, a line for the service list (empty when there is none).
    std::string tick(const DbTarget& target, bool databaseUp);
    static constexpr std::int64_t kRetryMs = 60000;

    // A record the server records, of worker tabNum (main thread).
    void dischargeRecorded(std::string_view tabNum, const DischargeRecord& record);
    void chargeRecorded(std::string_view tabNum, const ChargeRecord& record);

    enum class History { NotRead, Reading, Read, Failed };
    struct Status {
        History history = History::NotRead;
        std::string why;               // why the last read failed, UTF-8
        std::uint64_t rowsRead = 0;    // history rows read so far
        std::uint64_t unreadable = 0;  // of them, rows that could not be read
        std::uint64_t leftOut = 0;     // records with an impossible value, history or live
        std::int64_t readMs = 0;       // how long the read took, when done
    };
    Status status() const;
    const BatteryWatchOptions& options() const { return options_; }

    // The report for the workers a server serves.
    BatteryReport report(const std::vector<BatteryWorker>& workers) const;
    // The same for the workers of the directory: the document (GET /api/batteries), its
    // CSV form (GET /api/batteries.csv), and the counts alone (the metrics). A full lamp
    // room's document takes milliseconds to make and its figures move by the hour, so the
    // one made last is served again for kDocumentLifeMs while the history read stands
    // where it stood (its "generated" says when it was made).
    void document(std::string& out) const;
    static constexpr std::int64_t kDocumentLifeMs = 5000;
    void csv(std::string& out) const;
    BatteryCounts counts() const;

    // For tests: waits (at most timeoutMs) until a read under way has ended.
    bool waitForRead(int timeoutMs) const;

private:
    void readerLoop(DbTarget target);
    // The reader's rest after a chunk (at most a second; a stop ends it).
    void rest(std::chrono::steady_clock::duration d);
    void joinReader();
    std::int64_t now() const;

    std::vector<BatteryWorker> workers() const;

    const Clock& clock_;
    const WorkerDirectory& directory_;
    BatteryWatchOptions options_;
    mutable std::mutex bookMutex_;  // guards book_
    BatteryBook book_;
    mutable std::mutex statusMutex_;  // guards status_ and told_
    Status status_;
    bool told_ = true;  // the end of the last read has been told
    std::int64_t failedAtMs_ = 0;
    BatteryHistoryRead read_;  // the reader thread's while it runs
    std::thread reader_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};

    struct MadeDocument {
        std::string text;
        std::int64_t atMs = 0;
        History history = History::NotRead;
        bool made = false;
    };
    mutable std::mutex documentMutex_;  // guards document_
    mutable MadeDocument document_;
};

// The record sink the dispatcher writes to: every event and record to the writers, and
// the charge and discharge records also to the battery watch.
class BatteryRecordTee final : public RecordSink {
public:
    BatteryRecordTee(RecordSink& writers, BatteryWatch& watch) : writers_(writers), watch_(watch) {}
    void AddEvent(const EventRow& row) override { writers_.AddEvent(row); }
    void AddRecord(const RecordSource& source, const StationRecord& record) override;

private:
    RecordSink& writers_;
    BatteryWatch& watch_;
};

}  // namespace qel
