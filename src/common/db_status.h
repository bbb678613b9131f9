#pragma once
// What the rest of the server knows about the database link without talking to it: the
// answer of a ping, and the running counts of the connection that carries the statements.
#include <atomic>
#include <cstdint>

namespace qel {

struct PingResult {
    int result = 0;  // the client library's ping result, 0 when the server answered
    int fault = 0;   // 1 when no ping was made at all (no connection)
};

// Kept by the connection that sends the statements; read by the metrics file. Atomic,
// so that a connection working on another thread may keep them as well.
struct DbCounters {
    std::atomic<bool> connected{false};
    std::atomic<std::uint64_t> statements{0};  // statements sent
    std::atomic<std::uint64_t> failures{0};    // statements the server refused or that broke off
};

}  // namespace qel
