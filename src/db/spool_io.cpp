/*
 * Positional read and write loops that finish whole buffers through interruptions and short
 * transfers, and the starting sequence number for a fresh spool file.
 */
#include "db/spool_io.h"

#include <cerrno>
#include <chrono>

#include "common/posix_io.h"

namespace qel {

bool WriteAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset)
{
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return true;
}

bool ReadAllAt(int fd, void* data, std::size_t n, std::uint64_t offset)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR)
            continue;
        // A zero return means the file ended before n bytes came, which counts as a failure like
        // an error.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return true;
}

// A sequence number above every one an earlier file of this place can have used.
std::uint64_t FreshSpoolSeq()
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The microsecond count since the epoch seeds the numbering; a clock at or before the epoch
    // gives 1, so numbers never start at zero.
    return us > 0 ? static_cast<std::uint64_t>(us) : 1;
}

}  // namespace qel
