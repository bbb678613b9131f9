#pragma once
// The spool's file access: whole reads and writes at an offset, and the first sequence
// number of a new file.
#include <cstddef>
#include <cstdint>

namespace qel {

// Every byte written (or read) at offset, through interruptions; false on an error (or,
// reading, at the end of the file).
bool WriteAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset);
bool ReadAllAt(int fd, void* data, std::size_t n, std::uint64_t offset);

// A sequence number above every one an earlier file of this place can have used.
std::uint64_t FreshSpoolSeq();

}  // namespace qel
