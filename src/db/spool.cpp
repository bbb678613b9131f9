#include "db/spool.h"

#include <fcntl.h>
#include <string.h>  // memmem
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace qel {

namespace {

constexpr char kMagic[8] = {'Q', 'E', 'L', 'S', 'P', 'O', 'L', '2'};
constexpr char kFirstMagic[8] = {'Q', 'E', 'L', 'S', 'P', 'O', 'O', 'L'};
// Neither ASCII nor Windows-1251 text has the byte 0x98, so the statements' texts do not
// make the reader stop where no record starts.
constexpr std::uint8_t kMarker[4] = {0x98, 0x51, 0x52, 0xE5};
constexpr std::size_t kRecordHead = 24;       // marker, length, sequence, payload CRC, head CRC
constexpr std::size_t kFirstRecordHead = 16;  // length, CRC, sequence
// A committed stretch this long at the front is cut off once little follows it.
constexpr std::uint64_t kCompactAfter = 64ull << 20;
constexpr std::uint64_t kCompactTailAtMost = 1ull << 20;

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

std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0)
{
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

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

bool writeAll(int fd, const void* data, std::size_t n, std::uint64_t offset)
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

bool readAll(int fd, void* data, std::size_t n, std::uint64_t offset)
{
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        offset += static_cast<std::uint64_t>(r);
    }
    return true;
}

// A sequence number above every one an earlier file of this place can have used.
std::uint64_t freshSeq()
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 1;
}

std::string asideName(const std::string& path)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string name = path + ".bad-" + stamp;
    // Never over an earlier one.
    std::string candidate = name;
    for (int i = 1; ::access(candidate.c_str(), F_OK) == 0; ++i)
        candidate = name + "-" + std::to_string(i);
    return candidate;
}

}  // namespace

namespace {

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
        if (n > left)
            return false;
        t->assign(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
    }
    return left == 0;
}

// The payload length of a marked record whose head checks; false when there is no such head.
bool markedHead(const std::uint8_t* data, std::size_t size, std::uint32_t& length)
{
    if (size < kRecordHead || std::memcmp(data, kMarker, sizeof kMarker) != 0 ||
        crc32(data, kRecordHead - 4) != get32(data + kRecordHead - 4))
        return false;
    length = get32(data + 4);
    return length <= kSpoolMaxPayload;
}

}  // namespace

std::string EncodeSpoolHeader(std::uint64_t seq, SpoolFormat format)
{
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
        if (length > kSpoolMaxPayload || length > size - head ||
            crc32(data + 8, 8 + std::size_t{length}) != get32(data + 4))
            return false;
    } else {
        if (!markedHead(data, size, length) || length > size - head || crc32(data + head, length) != get32(data + 16))
            return false;
    }
    if (!decodePayload(data + head, length, out.job))
        return false;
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
        if (intact && (s.records == 0 || r.seq > s.lastSeq)) {
            if (inDamage) {
                inDamage = false;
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
        if (!inDamage) {
            inDamage = true;
            damageFrom = at;
            if (++s.damagedPlaces == 1) {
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
        if (s.format == SpoolFormat::kMarked) {
            const void* next = ::memmem(data + at, size - at, kMarker, sizeof kMarker);
            at = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data) : size;
        }
    }
    if (inDamage)
        s.damagedBytes += size - damageFrom;
    if (s.records == 0)
        s.validEnd = kSpoolHeaderSize;
    s.status = s.damagedPlaces > 0 ? SpoolScan::kDamaged : SpoolScan::kClean;
    return s;
}

Spool::~Spool()
{
    if (fd_ >= 0) {
        ::fdatasync(fd_);
        ::close(fd_);
    }
}

bool Spool::writeHeader(std::uint64_t nextSeq)
{
    const std::string h = EncodeSpoolHeader(nextSeq);
    return writeAll(fd_, h.data(), h.size(), 0);
}

namespace {

std::string countOf(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool Spool::open(const std::string& path, std::uint64_t limitBytes, std::string& notice, std::string& error)
{
    std::lock_guard lock(mutex_);
    path_ = path;
    limit_ = limitBytes < kSpoolHeaderSize ? kSpoolHeaderSize : limitBytes;
    notice.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = "the spool " + path + " is not a regular file";
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = "the spool " + path + " cannot be opened: " + std::strerror(errno);
        return false;
    }
    ::fstat(fd, &st);
    const auto size = static_cast<std::size_t>(st.st_size);
    SpoolScan scan;
    const std::uint8_t* data = nullptr;
    if (size > 0) {
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            error = "the spool " + path + " cannot be read: " + std::strerror(errno);
            return false;
        }
        data = static_cast<const std::uint8_t*>(map);
        scan = ScanSpoolBytes(data, size);
    }
    fd_ = fd;
    bool ok = true;
    std::string aside;
    if (scan.status == SpoolScan::kEmpty) {
        nextSeq_ = freshSeq();
        if (!writeHeader(nextSeq_)) {
            error = "the spool " + path + " cannot be written: " + std::strerror(errno);
            ok = false;
        }
        end_ = kSpoolHeaderSize;
    } else if (scan.status == SpoolScan::kClean && scan.format == SpoolFormat::kMarked) {
        end_ = size;
        nextSeq_ = scan.records > 0 ? scan.lastSeq + 1 : scan.headerSeq;
    } else {
        // The intact records go on in a new file; a damaged one is kept aside as it is.
        if (scan.records > 0)
            nextSeq_ = scan.lastSeq + 1;
        else if (scan.status == SpoolScan::kClean)
            nextSeq_ = scan.headerSeq;
        else
            nextSeq_ = freshSeq();
        ok = rewrite(data, size, scan, aside, error);
        if (ok && scan.status == SpoolScan::kClean) {
            notice = "the spool " + path + " was in the earlier record format and is rewritten in the current one, " +
                     countOf(scan.records, "record is", "records are") + " replayed";
        }
    }
    if (data)
        ::munmap(const_cast<std::uint8_t*>(data), size);
    if (!ok) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (scan.status == SpoolScan::kNotSpool) {
        notice = "the spool " + path + " was damaged (" + scan.why + "); it is kept as " + aside +
                 ", no intact records are replayed";
    } else if (scan.status == SpoolScan::kDamaged) {
        notice = "the spool " + path + " was damaged (" + scan.why + "); it is kept as " + aside + ", " +
                 countOf(scan.damagedBytes, "damaged byte", "damaged bytes") + " in " +
                 countOf(scan.damagedPlaces, "place", "places") + " skipped, " +
                 countOf(scan.recordsAfterDamage, "intact record", "intact records") + " after the damage, " +
                 countOf(scan.records, "intact record is", "intact records are") + " replayed";
    }
    committed_ = read_ = kSpoolHeaderSize;
    appended_ = scan.records;
    appendedTotal_ = appended_;
    readCount_ = 0;
    return true;
}

// The intact records of data, in the current format, replace the file at path_ (fd_ on
// entry). A damaged file is first kept aside under another name; the new file takes its
// place in one rename, so that a stop halfway leaves either the old file or the new one.
bool Spool::rewrite(const std::uint8_t* data, std::size_t size, const SpoolScan& scan, std::string& aside,
                    std::string& error)
{
    const std::string tmp = path_ + ".new";
    const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    const auto fail = [&](const char* what) {
        error = "the spool " + path_ + " cannot be " + what + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
        }
        return false;
    };
    if (fd < 0)
        return fail("rewritten");
    std::string out = EncodeSpoolHeader(scan.records > 0 ? scan.firstSeq : nextSeq_);
    std::uint64_t at = 0;
    bool written = true;
    const auto flush = [&] {
        written = written && writeAll(fd, out.data(), out.size(), at);
        at += out.size();
        out.clear();
    };
    if (scan.status != SpoolScan::kNotSpool) {
        ScanSpoolBytes(data, size, [&](const SpoolRecord& r) {
            out += EncodeSpoolRecord(r.seq, r.job);
            if (out.size() >= (1u << 20))
                flush();
        });
    }
    flush();
    if (!written || ::fdatasync(fd) != 0)
        return fail("rewritten");
    if (scan.status != SpoolScan::kClean) {
        aside = asideName(path_);
        // A second name for the damaged bytes; where the file system has none, the file moves.
        if (::link(path_.c_str(), aside.c_str()) != 0 && ::rename(path_.c_str(), aside.c_str()) != 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = e;
            error = "the damaged spool " + path_ + " cannot be put aside: " + std::strerror(errno);
            return false;
        }
    }
    if (::rename(tmp.c_str(), path_.c_str()) != 0)
        return fail("replaced");
    ::close(fd_);
    fd_ = fd;
    end_ = at;
    return true;
}

Spool::Append Spool::append(const DbJob& job)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0)
        return Append::kFailed;
    const std::string record = EncodeSpoolRecord(nextSeq_, job);
    // What has committed does not count, even while it is still in the file.
    if (kSpoolHeaderSize + (end_ - committed_) + record.size() > limit_)
        return Append::kFull;
    if (!writeAll(fd_, record.data(), record.size(), end_)) {
        // Whatever part went out is cut off again: the file stays whole records.
        if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
        }
        return Append::kFailed;
    }
    end_ += record.size();
    ++nextSeq_;
    ++appended_;
    ++appendedTotal_;
    dirty_ = true;
    return Append::kOk;
}

std::size_t Spool::read(std::vector<SpoolRecord>& out, std::size_t maxRecords)
{
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    std::string buffer;
    while (n < maxRecords && read_ + kRecordHead <= end_) {
        std::uint8_t head[kRecordHead];
        if (!readAll(fd_, head, kRecordHead, read_))
            break;
        const std::uint32_t length = get32(head + 4);
        if (length > kSpoolMaxPayload || read_ + kRecordHead + length > end_)
            break;
        buffer.resize(kRecordHead + length);
        std::memcpy(buffer.data(), head, kRecordHead);
        if (!readAll(fd_, buffer.data() + kRecordHead, length, read_ + kRecordHead))
            break;
        SpoolRecord& r = out.emplace_back();
        std::size_t used = 0;
        if (!DecodeSpoolRecord(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size(), r, used)) {
            out.pop_back();
            break;  // cannot happen to bytes this process wrote and checked
        }
        read_ += used;
        r.end = read_;
        ++readCount_;
        ++n;
    }
    return n;
}

void Spool::rewind()
{
    std::lock_guard lock(mutex_);
    read_ = committed_;
    readCount_ = 0;
}

void Spool::committed(std::uint64_t offset, std::uint64_t records)
{
    std::lock_guard lock(mutex_);
    commitLocked(offset, records);
}

void Spool::commitLocked(std::uint64_t offset, std::uint64_t records)
{
    if (offset <= committed_ || offset > end_)
        return;
    committedTotal_ += std::min(records, appended_);
    committed_ = offset;
    appended_ -= std::min(records, appended_);
    readCount_ -= std::min(records, readCount_);
    if (read_ < committed_)
        read_ = committed_;
    if (committed_ == end_) {
        reset(nextSeq_);
    } else if (committed_ - kSpoolHeaderSize >= kCompactAfter && end_ - committed_ <= kCompactTailAtMost) {
        compact();
    }
}

bool Spool::reset(std::uint64_t nextSeq)
{
    // Emptied: back to the header, which keeps the numbering going.
    if (::ftruncate(fd_, static_cast<off_t>(kSpoolHeaderSize)) != 0 || !writeHeader(nextSeq))
        return false;
    end_ = committed_ = read_ = kSpoolHeaderSize;
    appended_ = readCount_ = 0;
    dirty_ = true;
    return true;
}

void Spool::compact()
{
    // The few records still waiting move to a new file that replaces this one at once.
    std::string tail(end_ - committed_, '\0');
    if (!readAll(fd_, tail.data(), tail.size(), committed_))
        return;
    // The header names the first record the file keeps.
    const std::string h = EncodeSpoolHeader(get64(reinterpret_cast<const std::uint8_t*>(tail.data()) + 8));
    if (inMemory_) {
        const int fd = ::memfd_create("qel-spool", MFD_CLOEXEC);
        if (fd < 0)
            return;
        if (!writeAll(fd, h.data(), h.size(), 0) || !writeAll(fd, tail.data(), tail.size(), kSpoolHeaderSize)) {
            ::close(fd);
            return;
        }
        ::close(fd_);
        fd_ = fd;
    } else {
        const std::string tmp = path_ + ".new";
        const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (fd < 0)
            return;
        if (!writeAll(fd, h.data(), h.size(), 0) || !writeAll(fd, tail.data(), tail.size(), kSpoolHeaderSize) ||
            ::fdatasync(fd) != 0 || ::rename(tmp.c_str(), path_.c_str()) != 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return;
        }
        ::close(fd_);
        fd_ = fd;
    }
    const std::uint64_t shift = committed_ - kSpoolHeaderSize;
    committed_ -= shift;
    read_ -= shift;
    end_ -= shift;
}

bool Spool::openInMemory(std::uint64_t limitBytes, std::string& error)
{
    std::lock_guard lock(mutex_);
    limit_ = limitBytes < kSpoolHeaderSize ? kSpoolHeaderSize : limitBytes;
    const int fd = ::memfd_create("qel-spool", MFD_CLOEXEC);
    if (fd < 0) {
        error = std::string("no spool in memory either: ") + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    inMemory_ = true;
    nextSeq_ = freshSeq();
    if (!writeHeader(nextSeq_)) {
        error = std::string("no spool in memory either: ") + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    end_ = committed_ = read_ = kSpoolHeaderSize;
    appended_ = readCount_ = 0;
    return true;
}

std::uint64_t Spool::skipCommittedThrough(std::uint64_t seq)
{
    std::lock_guard lock(mutex_);
    std::uint64_t at = committed_;
    std::uint64_t skipped = 0;
    while (at + kRecordHead <= end_) {
        std::uint8_t head[kRecordHead];
        if (!readAll(fd_, head, kRecordHead, at) || get64(head + 8) > seq)
            break;
        at += kRecordHead + get32(head + 4);
        ++skipped;
    }
    read_ = committed_;
    readCount_ = 0;
    if (skipped > 0)
        commitLocked(at, skipped);
    return skipped;
}

void Spool::sync()
{
    // The flush to the disk can take a good part of a second on a busy disk: it runs
    // without the lock, so that an append (on the polling thread) never waits for it.
    // Only the thread that calls sync() also replaces or closes the file, so fd stays
    // this file's until the flush is done.
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_ || fd_ < 0)
            return;
        fd = fd_;
        dirty_ = false;
    }
    ::fdatasync(fd);
}

std::uint64_t Spool::waitingRecords() const
{
    std::lock_guard lock(mutex_);
    return appended_;
}

std::uint64_t Spool::appendedTotal() const
{
    std::lock_guard lock(mutex_);
    return appendedTotal_;
}

std::uint64_t Spool::committedTotal() const
{
    std::lock_guard lock(mutex_);
    return committedTotal_;
}

std::uint64_t Spool::sizeBytes() const
{
    std::lock_guard lock(mutex_);
    return end_;
}

std::uint64_t Spool::backlogBytes() const
{
    std::lock_guard lock(mutex_);
    return kSpoolHeaderSize + (end_ - committed_);
}

}  // namespace qel
