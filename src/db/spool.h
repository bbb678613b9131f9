#pragma once
// The recorder's spool: every job the core hands over is appended here before anything
// else happens to it, and leaves only when the transaction that ran it has committed. So
// a database that is away, or a server that is killed meanwhile, loses nothing: at the
// next start the spool is replayed, in order, before anything new.
//
// Its file format and reader are in spool_format.h.
//
// The limit bounds what waits: the records appended and not yet committed. Committed
// records at the front of the file are cut off when the file empties, or once a long
// committed stretch has only a little behind it; until then the file may be larger.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "db/db_job.h"
#include "db/spool_format.h"

namespace qel {

class Spool {
public:
    Spool() = default;
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Opens or creates the spool at path, limited to limitBytes. A damaged file is kept
    // aside under path + ".bad-<time>" (never deleted); its intact records, when it is a
    // spool at all, stay in the live file, in order, whatever lay between them. A file of
    // the first format is rewritten in the current one. notice says what was found (empty
    // when all was well); false (and error) when the file cannot be used at all.
    bool open(const std::string& path, std::uint64_t limitBytes, std::string& notice, std::string& error);
    // Where the file cannot be used: the same spool in memory, bounded by the same limit.
    // It keeps what waits while the server runs, not across a restart.
    bool openInMemory(std::uint64_t limitBytes, std::string& error);
    bool isOpen() const { return fd_ >= 0; }
    bool inMemory() const { return inMemory_; }
    const std::string& path() const { return path_; }

    // kFull when the backlog (see backlogBytes) would pass the limit with this job: the
    // limit counts what waits, so the spool takes jobs again as soon as enough of them
    // have committed, whether or not the file has been cut down yet.
    enum class Append { kOk, kFull, kFailed };
    Append append(const DbJob& job);

    // Up to maxRecords records from the read position on, which moves past them.
    std::size_t read(std::vector<SpoolRecord>& out, std::size_t maxRecords);
    // The read position goes back to the first record not committed.
    void rewind();
    // Everything before offset (records of them, from the first not committed) has committed.
    void committed(std::uint64_t offset, std::uint64_t records);
    // Records with a sequence number up to seq have committed (read back from the
    // database after a connection was lost); they are skipped. Returns how many.
    std::uint64_t skipCommittedThrough(std::uint64_t seq);
    // Writes what was appended through to the disk, when anything was. Call it from the
    // thread that reads and commits (the one that may replace the file).
    void sync();

    std::uint64_t waitingRecords() const;  // appended and not committed
    // Records found at open or appended since, and how many of them have committed: a
    // reader that must see everything appended so far waits until the second reaches
    // what the first was when it asked.
    std::uint64_t appendedTotal() const;
    std::uint64_t committedTotal() const;
    std::uint64_t sizeBytes() const;  // of the file, with committed records not cut off yet
    // What waits takes: the header and the records appended and not committed, as a file
    // holding only them would be.
    std::uint64_t backlogBytes() const;
    std::uint64_t limitBytes() const { return limit_; }

private:
    void commitLocked(std::uint64_t offset, std::uint64_t records);
    bool reset(std::uint64_t nextSeq);
    bool rewrite(const std::uint8_t* data, std::size_t size, const SpoolScan& scan, std::string& aside,
                 std::string& error);
    void compact();
    bool writeHeader(std::uint64_t nextSeq);

    mutable std::mutex mutex_;
    std::string path_;
    int fd_ = -1;
    std::uint64_t limit_ = 0;
    std::uint64_t end_ = 0;        // file size
    std::uint64_t read_ = 0;       // next record to read
    std::uint64_t committed_ = 0;  // first record not committed
    std::uint64_t nextSeq_ = 1;
    std::uint64_t appended_ = 0;   // records from committed_ to end_
    std::uint64_t readCount_ = 0;  // records from committed_ to read_
    std::uint64_t appendedTotal_ = 0, committedTotal_ = 0;
    bool dirty_ = false;
    bool inMemory_ = false;
};

}  // namespace qel
