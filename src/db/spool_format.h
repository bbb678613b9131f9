#pragma once
// The spool's file: the bytes of its header and records, and the reader that finds its
// intact records whatever lies between them (see spool.h for the spool itself).
//
// The file, all little-endian: a 16-byte header ("QELSPOL2" and the sequence number of
// the file's first record, or of the next one when it has none), then records of
//     4-byte marker 98 51 52 E5 | u32 payload length | u64 sequence |
//     u32 CRC-32 of the payload | u32 CRC-32 of the 20 bytes before | payload
// where the payload is the job's five texts, each a u32 length and its bytes. Sequence
// numbers only grow over the life of a file.
//
// Damage (a torn write at a power cut, bytes the disk returned wrong, garbage) costs only
// the records it touches: the reader takes the next marker whose head checks as the next
// record, and keeps every intact record whose number is above the last one it kept. A
// damaged length is caught by the head's own CRC, so it never makes the reader jump.
//
// Files of the first format ("QELSPOOL", records of u32 length | u32 CRC-32 of sequence
// and payload | u64 sequence | payload, no marker) are still read, and rewritten in the
// current one at open. After damage their reader looks byte by byte for a record whose
// length is sane, whose number is above the last one kept and whose CRC matches.
//
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "db/db_job.h"

namespace qel {

struct SpoolRecord {
    std::uint64_t seq = 0;
    DbJob job;
    std::uint64_t end = 0;  // file offset just after the record
};

// kFirst: read only, from files written before records had a marker.
enum class SpoolFormat { kFirst, kMarked };

constexpr std::size_t kSpoolHeaderSize = 16;
constexpr std::uint32_t kSpoolMaxPayload = 16u << 20;
// A marked record's head: marker, payload length, sequence, payload CRC, head CRC.
constexpr std::size_t kSpoolRecordHead = 24;
// The payload length and the sequence number a marked record's head holds.
std::uint32_t SpoolHeadLength(const std::uint8_t* head);
std::uint64_t SpoolHeadSeq(const std::uint8_t* head);

// The file header and the record bytes of a job (head and payload). The spool writes only
// the marked format; the first is encoded for the tests of the reader that still takes it.
std::string EncodeSpoolHeader(std::uint64_t seq, SpoolFormat format = SpoolFormat::kMarked);
std::string EncodeSpoolRecord(std::uint64_t seq, const DbJob& job, SpoolFormat format = SpoolFormat::kMarked);

// What a spool's bytes hold: its intact records, wherever they are, and what is damaged.
struct SpoolScan {
    enum Status {
        kEmpty,     // no bytes at all
        kClean,     // a header and whole, intact records in rising order, nothing else
        kDamaged,   // a header, and bytes that are no intact record between or after the records
        kNotSpool,  // no spool header
    };
    Status status = kEmpty;
    SpoolFormat format = SpoolFormat::kMarked;
    std::uint64_t validEnd = 0;               // offset after the last intact record (the header's end when
                                              // none; 0 for kNotSpool/kEmpty)
    std::uint64_t records = 0;                // intact records
    std::uint64_t firstSeq = 0, lastSeq = 0;  // of the intact records (0 when none)
    std::uint64_t headerSeq = 0;
    std::uint64_t damagedBytes = 0;        // bytes after the header that are in no intact record
    std::uint64_t damagedPlaces = 0;       // runs of such bytes
    std::uint64_t recordsAfterDamage = 0;  // intact records after the first damaged byte
    std::string why;                       // the first damage, for the report
};
// Checks bytes as a spool; never reads past size. each, when set, gets every intact record
// in file order (its end set).
SpoolScan ScanSpoolBytes(const std::uint8_t* data, std::size_t size,
                         const std::function<void(const SpoolRecord&)>& each = {});
// Decodes one record at data; false when the bytes do not start with a whole, intact record.
bool DecodeSpoolRecord(const std::uint8_t* data, std::size_t size, SpoolRecord& out, std::size_t& used,
                       SpoolFormat format = SpoolFormat::kMarked);

}  // namespace qel
