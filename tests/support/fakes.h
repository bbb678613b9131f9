/*
 * Test doubles for the program's interfaces. Each one either records its calls in public vectors
 * and counters that the test reads afterwards, or returns values the test set beforehand. None of
 * them acts on the outside world; KeptJobs keeps submitted jobs without running them.
 */
#pragma once
// Small fakes the tests share: a settable clock, recording sinks, scripted boxes, the
// writers' statements kept instead of run.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/sinks.h"
#include "common/views.h"
#include "db/db_job.h"

namespace qel::test {

class FakeClock final : public Clock {
public:
    LocalTime time;
    // Separate from time: tests move the wall clock and the steady count independently.
    std::int64_t ms = 0;
    LocalTime now() const override { return time; }
    std::int64_t steadyMs() const override { return ms; }
    // Replaces the whole local time, with the last field zero. ms is left as it is.
    void set(int y, int mo, int d, int h, int mi, int s) { time = LocalTime{y, mo, d, h, mi, s, 0}; }
};

class RecordingLines final : public LineSink {
public:
    std::vector<std::string> lines;
    void addLine(std::string_view line) override { lines.emplace_back(line); }
};

class ScriptedBoxes final : public MessageBoxes {
public:
    struct Box {
        std::string caption, text;
    };
    std::vector<Box> shown;
    // Returned for every question until the test changes it.
    bool nextAnswer = true;
    void information(std::string_view caption, std::string_view text) override
    {
        // Information and question boxes go into the same list, in the order they were shown.
        shown.push_back({std::string(caption), std::string(text)});
    }
    bool question(std::string_view caption, std::string_view text) override
    {
        shown.push_back({std::string(caption), std::string(text)});
        return nextAnswer;
    }
};

class RecordingLog final : public EventLog {
public:
    std::vector<std::string> entries;
    void WriteLog(std::string_view text) override { entries.emplace_back(text); }
};

class RecordingErrors final : public ErrorSink {
public:
    struct Report {
        int number;
        std::string text, label;
    };
    std::vector<Report> reports;
    // ShowErrorWindow and showErrorWindow are counted separately, in shownAt300 and shown.
    int shownAt300 = 0, shown = 0, hidden = 0;
    void ReportError(int number, std::string_view text, std::string_view label) override
    {
        reports.push_back({number, std::string(text), std::string(label)});
    }
    void ShowErrorWindow() override { ++shownAt300; }
    void showErrorWindow() override { ++shown; }
    void hideErrorWindow() override { ++hidden; }
};

// Records every datagram sent.
class RecordingSender final : public DatagramSender {
public:
    struct Datagram {
        std::uint32_t address;
        std::uint16_t port;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Datagram> sent;
    void sendTo(std::uint32_t address, std::uint16_t port, const std::uint8_t* data, std::size_t length) override
    {
        // The bytes are copied, so the sender's buffer may change after the call.
        sent.push_back({address, port, std::vector<std::uint8_t>(data, data + length)});
    }
};

// The jobs the writers hand over, kept instead of run.
struct KeptJobs : JobSink {
    // Moved in and kept in submission order.
    void submit(DbJob job) override { jobs.push_back(std::move(job)); }
    std::vector<DbJob> jobs;
};

}  // namespace qel::test
