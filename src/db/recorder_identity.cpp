/*
 * Reads, makes and rewrites the small file that names this server's row in recorder_seq.
 * readIdentity opens the file without blocking and refuses anything but a regular file. It takes
 * the first line as the id and a later "takes-over-shared-row" line as a flag.
 * OpenRecorderIdentity turns its four outcomes into the found identity, or into a random new one
 * written whole with ReplaceFileWhole, after moving a file without a valid id aside.
 * SettleRecorderIdentity later rewrites the file without the flag, and an identity whose path
 * stays empty holds for this run only.
 */
#include "db/recorder_identity.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "common/posix_io.h"
#include "db/durable_file.h"

namespace qel {

namespace {

constexpr const char* kTakeOverLine = "takes-over-shared-row";
// IsRecorderId refuses longer names; the 32 characters newId makes fit well within it.
constexpr std::size_t kMaxIdLength = 64;

// Fills 16 bytes from getrandom, retrying on EINTR and on short reads; any other error falls back
// to std::random_device. Each byte becomes two lowercase hex digits, high nibble first, so 0xA7
// gives "a7" and every id is 32 characters that IsRecorderId accepts.
std::string newId()
{
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // All 16 bytes are overwritten, including any getrandom already filled, so an id never mixes
    // the two sources.
    if (got < sizeof bytes) {
        std::random_device device;
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (const std::uint8_t b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

std::string fileText(const RecorderIdentity& identity)
{
    // The id line, then the take-over line only when the flag is set, each ending in a newline:
    // the form readIdentity parses back.
    return identity.id + "\n" + (identity.takesOverSharedRow ? std::string(kTakeOverLine) + "\n" : std::string());
}

// kMissing comes only from ENOENT; kNoIdentity when the file was read but its first line fails
// IsRecorderId; kFailed for any other open, stat or read error.
enum class Read { kFound, kMissing, kNoIdentity, kFailed };

// The file's identity; why says what kept it from being read.
Read readIdentity(const std::string& path, RecorderIdentity& out, std::string& why)
{
    // Non-blocking: a FIFO under that name must not hold the start up.
    const int fd = os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return Read::kMissing;
        why = os::errorText(errno);
        return Read::kFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = "not a regular file";
        return Read::kFailed;
    }
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = os::errorText(errno);
            ::close(fd);
            return Read::kFailed;
        }
        // The size check comes before the append, so at most 4096 + 512 bytes are kept and the
        // rest of a huge file is never read.
        if (n == 0 || text.size() > 4096)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Trailing CR, blanks and tabs go, so CRLF endings still match; leading blanks stay and
        // make the id invalid.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        // Only the first line can be the id, even when empty; an empty file leaves the id empty
        // and gives kNoIdentity. Lines other than the take-over line are ignored.
        if (first)
            out.id = line;
        else if (line == kTakeOverLine)
            out.takesOverSharedRow = true;
        first = false;
        at = end + 1;
    }
    if (!IsRecorderId(out.id)) {
        why = "it holds no identity";
        return Read::kNoIdentity;
    }
    out.path = path;
    return Read::kFound;
}

}  // namespace

std::string RecorderIdentityPathFor(const std::string& spoolPath)
{
    const std::size_t slash = spoolPath.rfind('/');
    return (slash == std::string::npos ? std::string() : spoolPath.substr(0, slash + 1)) + kRecorderIdentityFile;
}

bool IsRecorderId(const std::string& id)
{
    if (id.empty() || id.size() > kMaxIdLength)
        return false;
    for (const char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

RecorderIdentity OpenRecorderIdentity(const std::string& path, bool spoolHasRecords, std::string& notice,
                                      std::string& error)
{
    RecorderIdentity identity;
    std::string why;
    const Read read = readIdentity(path, identity, why);
    if (read == Read::kFound)
        return identity;

    // Drops whatever readIdentity filled in, such as a take-over flag read beside an invalid id.
    identity = RecorderIdentity{};
    identity.id = newId();
    // Nothing is written here and path stays empty, so SettleRecorderIdentity does nothing and the
    // next start makes yet another id.
    if (read == Read::kFailed) {
        // Whatever stands there is left alone; this run records under a name of its own.
        error = "the recorder identity " + path + " cannot be read (" + why + "); this run records as " + identity.id +
                ", which a restart will not know";
        return identity;
    }
    if (read == Read::kNoIdentity) {
        // If the rename fails, the file stays in place and the new id holds for this run only.
        const std::string aside = BadFileName(path);
        if (os::rename(path.c_str(), aside.c_str()) != 0) {
            error = "the recorder identity " + path + " holds none and cannot be put aside (" + os::errorText(errno) +
                    "); this run records as " + identity.id + ", which a restart will not know";
            return identity;
        }
        notice = "the recorder identity " + path + " held none; it is kept as " + aside + ", ";
    }
    // Records in the spool without an identity: this server recorded before there was a
    // row per server, and the row everyone shared then holds how far it got.
    identity.takesOverSharedRow = read == Read::kMissing && spoolHasRecords;
    // A missing file with records in the spool is the only case that sets the flag; a file put
    // aside never does. If the write fails, the notice about the file put aside is cleared and
    // only error reports.
    if (!ReplaceFileWhole(path, fileText(identity), why)) {
        error = "the recorder identity cannot be kept in " + path + " (" + why + "); this run records as " +
                identity.id + ", which a restart will not know";
        notice.clear();
        return identity;
    }
    // path is set only after a successful write; SettleRecorderIdentity rewrites the file only
    // when path is set.
    identity.path = path;
    notice += "a new recorder identity " + identity.id + " in " + path;
    if (identity.takesOverSharedRow)
        notice += "; it takes over the row of recorder_seq the servers shared";
    return identity;
}

bool SettleRecorderIdentity(RecorderIdentity& identity, std::string& error)
{
    // The flag is cleared before anything else, even when there is no file or the write fails, so
    // this run stops taking over.
    identity.takesOverSharedRow = false;
    if (identity.path.empty())
        return true;
    std::string why;
    if (ReplaceFileWhole(identity.path, fileText(identity), why))
        return true;
    error = "the recorder identity " + identity.path + " cannot be written: " + why;
    return false;
}

}  // namespace qel
