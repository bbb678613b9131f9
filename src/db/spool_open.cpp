// Opening the spool: the file found at the start is checked, a damaged or old one kept
// aside and its intact records carried over into a new file.
#include "common/posix_io.h"
#include "db/spool.h"

#include <cerrno>
#include <cstring>

#include "db/durable_file.h"
#include "db/spool_io.h"

namespace qel {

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
    const int fd = os::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = "the spool " + path + " cannot be opened: " + os::errorText(errno);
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
            error = "the spool " + path + " cannot be read: " + os::errorText(errno);
            return false;
        }
        data = static_cast<const std::uint8_t*>(map);
        scan = ScanSpoolBytes(data, size);
    }
    fd_ = fd;
    bool ok = true;
    std::string aside;
    if (scan.status == SpoolScan::kEmpty) {
        nextSeq_ = FreshSpoolSeq();
        if (!writeHeader(nextSeq_)) {
            error = "the spool " + path + " cannot be written: " + os::errorText(errno);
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
            nextSeq_ = FreshSpoolSeq();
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
    const int fd = os::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    const auto fail = [&](const char* what) {
        error = "the spool " + path_ + " cannot be " + what + ": " + os::errorText(errno);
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
        written = written && WriteAllAt(fd, out.data(), out.size(), at);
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
        aside = BadFileName(path_);
        // A second name for the damaged bytes; where the file system has none, the file moves.
        if (::link(path_.c_str(), aside.c_str()) != 0 && os::rename(path_.c_str(), aside.c_str()) != 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            errno = e;
            error = "the damaged spool " + path_ + " cannot be put aside: " + os::errorText(errno);
            return false;
        }
    }
    if (os::rename(tmp.c_str(), path_.c_str()) != 0)
        return fail("replaced");
    ::close(fd_);
    fd_ = fd;
    end_ = at;
    return true;
}

}  // namespace qel
