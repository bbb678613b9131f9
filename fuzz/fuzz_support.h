#pragma once
// What the fuzz targets share: a reader over the fuzzer's bytes, a fixed clock, a fake
// database that checks every statement it is sent, and a fake monitor socket that checks
// every notification. A broken rule aborts with a line saying which, so that libFuzzer
// keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/sinks.h"
#include "common/views.h"
#include "common/worker_state.h"
#include "db/sql_connection.h"
#include "db/worker_directory.h"
#include "network/station_table.h"

namespace qel::fuzz {

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline void Require(bool ok, const char* what)
{
    if (!ok)
        Fail("%s", what);
}

// The fuzzer's bytes, taken from the front; past the end everything reads as 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return size_ - pos_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Up to n bytes (fewer at the end).
    std::string_view take(std::size_t n)
    {
        if (n > left())
            n = left();
        std::string_view s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class FixedClock final : public Clock {
public:
    LocalTime now() const override { return LocalTime{2024, 3, 5, 7, 0, 4, 0}; }
    std::int64_t steadyMs() const override { return 1000; }
};

// Checks every service-list line is UTF-8 (the windows and standard error show them).
class CheckingLines final : public LineSink {
public:
    std::vector<std::string> lines;
    bool keep = false;
    void addLine(std::string_view line) override;
};

class SilentBoxes final : public MessageBoxes {
public:
    int shown = 0;
    void information(std::string_view, std::string_view) override { ++shown; }
    bool question(std::string_view, std::string_view) override { return true; }
};

// A database that sends nothing. Every statement must be well formed and, when the
// target says which personnel number is at work, carry exactly that number as its
// personnel-number value. Queries answer scripted rows: the worker table for the
// directory load, and a BATTALL count that alternates between 0 and 1.
class CheckingDatabase final : public SqlConnection {
public:
    std::vector<SqlRow> workerRows;  // answer of the worker table query
    std::string expectedTabNum;      // the personnel number every statement must carry
    bool checkTabNum = false;
    int statements = 0;  // statements since the counter was last cleared

    bool isConnected() const override { return true; }
    int RunSql(std::string_view statement, std::string_view label) override;
    int RunSqlRows(std::string_view statement, std::string_view label, std::vector<SqlRow>& rows) override;
    PingResult PingDb() override { return PingResult{}; }
    void SqlQuote(std::string& statement, std::string_view text) const override;

private:
    int counts_ = 0;
};

// The monitor socket: every notification goes to 127.0.0.1 at the monitor port and is a
// whole record, 220 bytes of a 220-byte kind or 92 bytes of a block kind, its personnel
// number ended by a NUL.
class CheckingMonitorSocket final : public DatagramSender {
public:
    explicit CheckingMonitorSocket(std::uint16_t port) : port_(port) {}
    int sent = 0;
    void sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t length) override;

private:
    std::uint16_t port_;
};

// Valid UTF-8, no NUL.
bool IsUtf8(std::string_view s);

// What the dispatching targets build once: views that check their lines, the checking
// database, a worker directory loaded from it, the worker states and an empty station
// table with no file behind it (each target fills in its stations).
struct DispatchWorld {
    FixedClock clock;
    CheckingLines lines;
    SilentBoxes boxes;
    Views views;
    CheckingDatabase db;
    WorkerDirectory directory;
    WorkerStates states;
    std::unique_ptr<StationTable> table;

    // workers: personnel number and station of each row of the worker table, which
    // numbers them from 1; uch, brig and wtbnum fill the remaining columns of every row.
    DispatchWorld(std::span<const char* const[2]> workers, const char* uch, const char* brig, const char* wtbnum)
    {
        views.serviceList = &lines;
        views.boxes = &boxes;
        int id = 1;
        for (const auto& w : workers)
            db.workerRows.push_back({std::to_string(id++), w[0], w[1], uch, brig, wtbnum});
        directory.GetWorkTABAL(db);
        table = std::make_unique<StationTable>("/nonexistent", views);
    }
};

}  // namespace qel::fuzz
