#include "db/spool.h"

#include <cerrno>
#include <cstring>

#include "common/posix_io.h"
#include "db/spool_io.h"

namespace qel {

namespace {

// A committed stretch this long at the front is cut off once little follows it.
constexpr std::uint64_t kCompactAfter = 64ull << 20;
constexpr std::uint64_t kCompactTailAtMost = 1ull << 20;

}  // namespace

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
    return WriteAllAt(fd_, h.data(), h.size(), 0);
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
    if (!WriteAllAt(fd_, record.data(), record.size(), end_)) {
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
    while (n < maxRecords && read_ + kSpoolRecordHead <= end_) {
        std::uint8_t head[kSpoolRecordHead];
        if (!ReadAllAt(fd_, head, kSpoolRecordHead, read_))
            break;
        const std::uint32_t length = SpoolHeadLength(head);
        if (length > kSpoolMaxPayload || read_ + kSpoolRecordHead + length > end_)
            break;
        buffer.resize(kSpoolRecordHead + length);
        std::memcpy(buffer.data(), head, kSpoolRecordHead);
        if (!ReadAllAt(fd_, buffer.data() + kSpoolRecordHead, length, read_ + kSpoolRecordHead))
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
    if (!ReadAllAt(fd_, tail.data(), tail.size(), committed_))
        return;
    // The header names the first record the file keeps.
    const std::string h = EncodeSpoolHeader(SpoolHeadSeq(reinterpret_cast<const std::uint8_t*>(tail.data())));
    if (inMemory_) {
        const int fd = ::memfd_create("qel-spool", MFD_CLOEXEC);
        if (fd < 0)
            return;
        if (!WriteAllAt(fd, h.data(), h.size(), 0) || !WriteAllAt(fd, tail.data(), tail.size(), kSpoolHeaderSize)) {
            ::close(fd);
            return;
        }
        ::close(fd_);
        fd_ = fd;
    } else {
        const std::string tmp = path_ + ".new";
        const int fd = os::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        if (fd < 0)
            return;
        if (!WriteAllAt(fd, h.data(), h.size(), 0) || !WriteAllAt(fd, tail.data(), tail.size(), kSpoolHeaderSize) ||
            ::fdatasync(fd) != 0 || os::rename(tmp.c_str(), path_.c_str()) != 0) {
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
        error = std::string("no spool in memory either: ") + os::errorText(errno);
        return false;
    }
    fd_ = fd;
    inMemory_ = true;
    nextSeq_ = FreshSpoolSeq();
    if (!writeHeader(nextSeq_)) {
        error = std::string("no spool in memory either: ") + os::errorText(errno);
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
    while (at + kSpoolRecordHead <= end_) {
        std::uint8_t head[kSpoolRecordHead];
        if (!ReadAllAt(fd_, head, kSpoolRecordHead, at) || SpoolHeadSeq(head) > seq)
            break;
        at += kSpoolRecordHead + SpoolHeadLength(head);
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