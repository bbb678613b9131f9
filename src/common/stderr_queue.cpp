/*
 * Keeps standard error writes off the caller's thread: callers append to a byte-bounded deque
 * under one mutex, and a detached writer thread pops one text at a time and writes it with the
 * lock released. wake_ signals new work or drops, and drained_ signals an empty queue after a
 * write. queue() creates the single instance and its thread on first use.
 */
#include "common/stderr_queue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace qel {

namespace {

class StderrQueue {
public:
    StderrQueue() : writer_([this] { run(); }) { writer_.detach(); }

    void push(std::string_view text)
    {
        // Drops are counted in lines, at least one per text, so a text without '\n' still counts;
        // the count is taken before the lock.
        const auto lines =
            std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')));
        std::lock_guard lock(mutex_);
        // A text that would take the total past kStderrQueueBytes is dropped whole; one larger
        // than the whole queue is dropped even when the queue is empty.
        if (queuedBytes_ + text.size() > kStderrQueueBytes) {
            dropped_ += lines;
            return;
        }
        queue_.emplace_back(text);
        queuedBytes_ += text.size();
        wake_.notify_one();
    }

    std::uint64_t dropped() const
    {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

    bool flush(int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        // Also waits for writing_ to clear, since the last text has already left the queue while
        // its write is still running.
        return drained_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return queue_.empty() && !writing_; });
    }

private:
    // The thread lives as long as the process: it may be stuck in a write to a reader
    // that never comes back, and then nothing may wait for it.
    void run()
    {
        std::uint64_t told = 0;
        for (;;) {
            std::string text;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this, told] { return !queue_.empty() || dropped_ != told; });
                // The lost-lines notice comes only once the queue is empty, after every queued
                // text; told holds the drops already reported, so 3 drops after 0 told give one
                // line saying 3.
                if (dropped_ != told && queue_.empty()) {
                    text = "qel-server: " + std::to_string(dropped_ - told) +
                           " lines for standard error were dropped: it was not read\n";
                    told = dropped_;
                } else {
                    text = std::move(queue_.front());
                    queue_.pop_front();
                    queuedBytes_ -= text.size();
                }
                writing_ = true;
            }
            writeAll(text);
            std::lock_guard lock(mutex_);
            writing_ = false;
            if (queue_.empty())
                drained_.notify_all();
        }
    }

    static void writeAll(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
            // A write interrupted by a signal is retried; a partial write continues from done.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;  // standard error closed or broken: the text is lost
            done += static_cast<std::size_t>(n);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_, drained_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t dropped_ = 0;
    bool writing_ = false;
    std::thread writer_;
};

StderrQueue& queue()
{
    // Never destroyed: the writer may outlive every other object of the program.
    static StderrQueue* q = new StderrQueue;
    return *q;
}

}  // namespace

void WriteStderr(std::string_view text)
{
    queue().push(text);
}

void PrintStderr(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n >= 0) {
        // The first vsnprintf only measures; the buffer is n+1 so the second can write its NUL,
        // whose place then takes the newline.
        std::string line(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(line.data(), line.size(), format, again);
        line.back() = '\n';
        WriteStderr(line);
    }
    va_end(again);
}

std::uint64_t StderrLinesDropped()
{
    return queue().dropped();
}

bool FlushStderr(int timeoutMs)
{
    return queue().flush(timeoutMs);
}

}  // namespace qel
