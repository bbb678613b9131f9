#pragma once
// Standard error without waiting. A service manager's journal, a terminal, a pipe to
// another program: whoever reads standard error may stop reading, and a write to a full
// pipe would then stop the server's one thread, polling and all. So lines go into a
// bounded queue that a thread of its own writes out. When the queue is full, lines are
// dropped and counted; once the reader takes them again, one line says how many were lost.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qel {

// Queues text (one or more whole lines, each ending in '\n') for standard error; never
// blocks. Safe from any thread.
void WriteStderr(std::string_view text);
// printf-style, one line; the '\n' is added.
void PrintStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Lines dropped so far because standard error was not read.
std::uint64_t StderrLinesDropped();
// Gives the writer up to timeoutMs to write what waits (at the end of the program);
// true when everything was written.
bool FlushStderr(int timeoutMs);
// The queue's size in bytes.
constexpr std::size_t kStderrQueueBytes = 1 << 20;

}  // namespace qel
