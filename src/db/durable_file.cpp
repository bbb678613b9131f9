/*
 * Keeps small files durable across a power cut. ReplaceFileWhole writes a ".tmp" sibling, syncs it
 * and renames it over the target. AppendDurably syncs each append, and MoveFileDurably and
 * RemoveFileDurably sync the folder entry they change. Every writer funnels through writeAll for
 * the bytes and syncFolder for the name change. ReadWholeFile and BadFileName serve readers that
 * find a file damaged.
 */
#include "db/durable_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/posix_io.h"

namespace qel {

namespace {

bool writeAll(int fd, std::string_view bytes, int& error)
{
    // Short writes are resumed from done and EINTR retried, so either every byte is written or
    // error holds the errno that stopped it.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void syncFolder(const std::string& path)
{
    // A create, rename or unlink is lasting only once its folder is synced; failing to open or
    // sync the folder is ignored, because the file operation itself already succeeded.
    const int dir = os::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

std::string FolderOf(const std::string& path)
{
    // "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string& why)
{
    const std::string temp = path + ".tmp";
    const int fd = os::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = os::errorText(errno);
        return false;
    }
    int error = 0;
    // writeAll's result is not read because its failure lands in error, and each later step runs
    // only while error is 0, so the first errno is the one reported.
    writeAll(fd, bytes, error);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && os::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    // The rename is the last step, so on any failure path still holds the old copy and only the
    // temp is removed.
    if (error != 0) {
        ::unlink(temp.c_str());
        why = os::errorText(error);
        return false;
    }
    syncFolder(path);
    return true;
}

bool AppendDurably(const std::string& path, std::string_view bytes, std::string& why)
{
    // Opening without O_CREAT first tells whether the file is new; only a new file needs its
    // folder synced at the end.
    int fd = os::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        fd = os::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        made = true;
    }
    if (fd < 0) {
        why = os::errorText(errno);
        return false;
    }
    struct stat st {};
    int error = 0;
    // A device or FIFO is refused before writing; EINVAL marks that case for the message below.
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error == 0)
        writeAll(fd, bytes, error);
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        why = error == EINVAL ? std::string("not a regular file") : os::errorText(error);
        return false;
    }
    if (made)
        syncFolder(path);
    return true;
}

bool MoveFileDurably(const std::string& from, const std::string& to, std::string& why)
{
    if (os::rename(from.c_str(), to.c_str()) != 0) {
        why = os::errorText(errno);
        return false;
    }
    syncFolder(to);
    // A rename across folders changes an entry in each, so both folders are synced.
    if (FolderOf(from) != FolderOf(to))
        syncFolder(from);
    return true;
}

bool RemoveFileDurably(const std::string& path, std::string& why)
{
    if (::unlink(path.c_str()) != 0) {
        // A file already absent counts as removed.
        if (errno == ENOENT)
            return true;
        why = os::errorText(errno);
        return false;
    }
    syncFolder(path);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why)
{
    bytes.clear();
    why.clear();
    // O_NONBLOCK keeps open from waiting on a FIFO, and the fstat check then refuses anything not
    // regular.
    const int fd = os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            why = os::errorText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = os::errorText(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string BadFileName(const std::string& path)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string name = path + ".bad-" + stamp;
    // Never over an earlier one of the same second.
    std::string candidate = name;
    // If the stamped name exists, name-1, name-2 and so on are tried until one is free.
    for (int i = 1; ::access(candidate.c_str(), F_OK) == 0; ++i)
        candidate = name + "-" + std::to_string(i);
    return candidate;
}

}  // namespace qel
