#include "common/regular_file.h"

#include "common/posix_io.h"

namespace qel {

namespace {

std::string kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "каталог";
    if (S_ISFIFO(mode))
        return "FIFO";
    if (S_ISSOCK(mode))
        return "сокет";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "устройство";
    return "не обычный файл";
}

}  // namespace

OpenedFile OpenRegularFile(const std::string& path)
{
    OpenedFile out;
    // Looked at before opening: opening a FIFO for reading waits for a writer, and
    // opening a device may do something.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return out;
    if (!S_ISREG(st.st_mode)) {
        out.outcome = OpenOutcome::NotRegular;
        out.kind = kindOf(st.st_mode);
        return out;
    }
    // Non-blocking, and looked at once more: the name may have been replaced meanwhile.
    const int fd = os::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return out;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.outcome = OpenOutcome::NotRegular;
        out.kind = kindOf(st.st_mode);
        ::close(fd);
        return out;
    }
    // Back to blocking reads: a regular file never waits anyway.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.file = ::fdopen(fd, "rb");
    if (!out.file) {
        ::close(fd);
        return out;
    }
    out.outcome = OpenOutcome::Opened;
    return out;
}

}  // namespace qel
