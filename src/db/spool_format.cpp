/*
 * Builds and checks the spool's bytes: little-endian put/get helpers lay out the header and record
 * fields, and a table-driven CRC-32 guards payloads and marked heads. EncodeSpoolRecord and
 * DecodeSpoolRecord mirror each other for each format. ScanSpoolBytes starts after the header and
 * calls DecodeSpoolRecord at each candidate offset, keeping a record only when its number rises.
 * After a failure it moves to the next marker, or the next byte in the first format, and it counts
 * the skipped bytes in runs.
 */
#include "db/spool_format.h"

#include <string.h>  // memmem

#include <array>
#include <cstring>

#include "common/posix_io.h"  // memmem on Windows

namespace qel {

namespace {

constexpr char kMagic[8] = {'Q', 'E', 'L', 'S', 'P', 'O', 'L', '2'};
constexpr char kFirstMagic[8] = {'Q', 'E', 'L', 'S', 'P', 'O', 'O', 'L'};
// Neither ASCII nor Windows-1251 text has the byte 0x98, so the statements' texts do not
// make the reader stop where no record starts.
constexpr std::uint8_t kMarker[4] = {0x98, 0x51, 0x52, 0xE5};
constexpr std::size_t kRecordHead = kSpoolRecordHead;
constexpr std::size_t kFirstRecordHead = 16;  // length, CRC, sequence

// Each byte value is shifted right eight times, xoring the polynomial whenever a set bit falls
// out; crc32 then folds in one byte per table lookup.
std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

// The crc argument continues an earlier checksum: CRC(seq) passed as the start for the payload
// equals one CRC over seq followed by payload, which is what the first format's decoder checks
// over the contiguous bytes at offset 8.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // Inverting on entry undoes the previous result's final inversion, which is what lets a
    // checksum be resumed across buffers.
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Least significant byte first: 0x01020304 appends 04 03 02 01.
void put32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

void put64(std::string& s, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::uint64_t get64(const std::uint8_t* p)
{
    return std::uint64_t{get32(p)} | std::uint64_t{get32(p + 4)} << 32;
}

// Each text is a u32 length and its bytes, so a job whose five texts are all empty still encodes
// to 20 bytes.
std::string encodePayload(const DbJob& job)
{
    std::string payload;
    for (const std::string* t : {&job.statement, &job.label, &job.count, &job.update, &job.updateLabel}) {
        put32(payload, static_cast<std::uint32_t>(t->size()));
        payload += *t;
    }
    return payload;
}

const std::uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// The five texts of a payload, which must use every byte of it.
bool decodePayload(const std::uint8_t* p, std::size_t left, DbJob& job)
{
    for (std::string* t : {&job.statement, &job.label, &job.count, &job.update, &job.updateLabel}) {
        if (left < 4)
            return false;
        const std::uint32_t n = get32(p);
        p += 4;
        left -= 4;
        // The length is checked against what remains before anything is copied, so a bad length
        // fails here instead of reading past the payload.
        if (n > left)
            return false;
        t->assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
    }
    // Leftover bytes make the payload invalid, so a record decodes exactly or counts as damaged.
    return left == 0;
}

// The payload length of a marked record whose head checks; false when there is no such head.
bool markedHead(const std::uint8_t* data, std::size_t size, std::uint32_t& length)
{
    // The size check comes first, so neither memcmp nor the CRC over the first 20 head bytes reads
    // past size.
    if (size < kRecordHead || std::memcmp(data, kMarker, sizeof kMarker) != 0 ||
        crc32(data, kRecordHead - 4) != get32(data + kRecordHead - 4))
        return false;
    length = get32(data + 4);
    return length <= kSpoolMaxPayload;
}

}  // namespace

// Offsets follow the marked head: marker at 0, length at 4, sequence at 8.
std::uint32_t SpoolHeadLength(const std::uint8_t* head)
{
    return get32(head + 4);
}

std::uint64_t SpoolHeadSeq(const std::uint8_t* head)
{
    return get64(head + 8);
}

std::string EncodeSpoolHeader(std::uint64_t seq, SpoolFormat format)
{
    // Eight magic bytes and the u64 sequence make the 16 bytes of kSpoolHeaderSize.
    std::string h(format == SpoolFormat::kMarked ? kMagic : kFirstMagic, sizeof kMagic);
    put64(h, seq);
    return h;
}

std::string EncodeSpoolRecord(std::uint64_t seq, const DbJob& job, SpoolFormat format)
{
    const std::string payload = encodePayload(job);
    std::string out;
    if (format == SpoolFormat::kFirst) {
        std::string seqBytes;
        put64(seqBytes, seq);
        out.reserve(kFirstRecordHead + payload.size());
        put32(out, static_cast<std::uint32_t>(payload.size()));
        put32(out, crc32(bytes(payload), payload.size(), crc32(bytes(seqBytes), seqBytes.size())));
        out += seqBytes;
    } else {
        out.reserve(kRecordHead + payload.size());
        out.append(reinterpret_cast<const char*>(kMarker), sizeof kMarker);
        put32(out, static_cast<std::uint32_t>(payload.size()));
        put64(out, seq);
        // The payload CRC lands at offset 16; the next line's head CRC is taken over the 20 bytes
        // written so far, before the payload is appended.
        put32(out, crc32(bytes(payload), payload.size()));
        put32(out, crc32(bytes(out), out.size()));
    }
    out += payload;
    return out;
}

bool DecodeSpoolRecord(const std::uint8_t* data, std::size_t size, SpoolRecord& out, std::size_t& used,
                       SpoolFormat format)
{
    std::uint32_t length = 0;
    std::size_t head = kRecordHead;
    if (format == SpoolFormat::kFirst) {
        head = kFirstRecordHead;
        if (size < head)
            return false;
        length = get32(data);
        // The length is compared with size minus head rather than head plus length with size, so a
        // huge length cannot overflow; size is at least head here.
        if (length > kSpoolMaxPayload || length > size - head ||
            crc32(data + 8, 8 + std::size_t{length}) != get32(data + 4))
            return false;
    } else {
        // markedHead has already ensured size is at least the head, so the subtraction cannot
        // wrap; the payload CRC is read from offset 16.
        if (!markedHead(data, size, length) || length > size - head || crc32(data + head, length) != get32(data + 16))
            return false;
    }
    if (!decodePayload(data + head, length, out.job))
        return false;
    // Both formats keep the sequence at offset 8, so one read serves either.
    out.seq = get64(data + 8);
    used = head + length;
    return true;
}

SpoolScan ScanSpoolBytes(const std::uint8_t* data, std::size_t size,
                         const std::function<void(const SpoolRecord&)>& each)
{
    SpoolScan s;
    if (size == 0)
        return s;
    if (size < kSpoolHeaderSize ||
        (std::memcmp(data, kMagic, sizeof kMagic) != 0 && std::memcmp(data, kFirstMagic, sizeof kMagic) != 0)) {
        s.status = SpoolScan::kNotSpool;
        s.why = "no spool header";
        return s;
    }
    s.format = std::memcmp(data, kMagic, sizeof kMagic) == 0 ? SpoolFormat::kMarked : SpoolFormat::kFirst;
    s.headerSeq = get64(data + 8);
    std::size_t at = kSpoolHeaderSize;
    std::size_t damageFrom = 0;
    bool inDamage = false;
    SpoolRecord r;
    while (at < size) {
        std::size_t used = 0;
        const bool intact = DecodeSpoolRecord(data + at, size - at, r, used, s.format);
        // An intact record whose number is not above the last one kept is handled as damage: after
        // records 5 and 6, a second copy of 6 is skipped.
        if (intact && (s.records == 0 || r.seq > s.lastSeq)) {
            if (inDamage) {
                inDamage = false;
                // Example: header 0–16, a record 16–60, garbage 60–70, a record at 70 gives 10
                // damaged bytes in one place and one record after damage.
                s.damagedBytes += at - damageFrom;
            }
            if (s.damagedPlaces > 0)
                ++s.recordsAfterDamage;
            if (s.records == 0)
                s.firstSeq = r.seq;
            s.lastSeq = r.seq;
            ++s.records;
            at += used;
            s.validEnd = at;
            if (each) {
                r.end = at;
                each(r);
            }
            continue;
        }
        // Only the first failing offset of a run opens it; further failures extend the same run,
        // so damagedPlaces counts runs, not bytes.
        if (!inDamage) {
            inDamage = true;
            damageFrom = at;
            if (++s.damagedPlaces == 1) {
                // A marked head that checks but whose payload runs past the end is reported as
                // incomplete, as a write cut off at the file's end leaves it.
                std::uint32_t length = 0;
                if (intact)
                    s.why = "a record out of sequence at byte " + std::to_string(at);
                else if (s.format == SpoolFormat::kMarked && markedHead(data + at, size - at, length) &&
                         length > size - at - kRecordHead)
                    s.why = "an incomplete record at byte " + std::to_string(at) + " of " + std::to_string(size);
                else
                    s.why =
                        "a damaged or incomplete record at byte " + std::to_string(at) + " of " + std::to_string(size);
            }
        }
        // On to the next place a record may start: the next marker, or the next byte in a
        // file without markers.
        ++at;
        // The search starts one byte past the failing offset so it cannot find the same marker
        // again; with no marker left the scan ends at size.
        if (s.format == SpoolFormat::kMarked) {
            const void* next = ::memmem(data + at, size - at, kMarker, sizeof kMarker);
            at = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data) : size;
        }
    }
    // A run that reaches the end of the data is closed here, counted up to size.
    if (inDamage)
        s.damagedBytes += size - damageFrom;
    if (s.records == 0)
        s.validEnd = kSpoolHeaderSize;
    s.status = s.damagedPlaces > 0 ? SpoolScan::kDamaged : SpoolScan::kClean;
    return s;
}

}  // namespace qel
