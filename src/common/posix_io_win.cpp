// The Windows side of common/posix_io.h (built on Windows only).
#include "common/posix_io.h"

#include <windows.h>
// needs windows.h first
#include <bcrypt.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

// Two passes: the first asks only for the length in wide characters, the second converts. A length
// of 0 or less gives an empty string.
std::wstring qel::os::wide(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

namespace {

using qel::os::wide;

// Translates the Win32 errors these wrappers meet into errno values. Any other code becomes EIO,
// so callers always see some errno.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_NOT_SUPPORTED:
        return ENOSYS;
    default:
        return EIO;
    }
}

// Sets errno and returns -1, so a wrapper can return the result of fail directly as its own
// failure.
int fail(DWORD error)
{
    errno = errnoOf(error);
    return -1;
}

HANDLE handleOf(int fd)
{
    // For a descriptor that is not open this gives INVALID_HANDLE_VALUE, which the callers test
    // before using the handle.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A descriptor over a handle, in binary mode; the handle is closed when this fails.
int descriptorOf(HANDLE h, int crtFlags)
{
    // On success the descriptor owns the handle, and closing the descriptor closes it. Binary mode
    // stops the CRT from translating line ends.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
        return -1;
    }
    _setmode(fd, _O_BINARY);
    return fd;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where a positioned read or write starts.
OVERLAPPED overlappedAt(off_t offset)
{
    // The 64-bit offset is split into two 32-bit halves. Example: 0x100000010 gives Offset 0x10
    // and OffsetHigh 1.
    OVERLAPPED at{};
    const auto o = static_cast<unsigned long long>(offset);
    at.Offset = static_cast<DWORD>(o);
    at.OffsetHigh = static_cast<DWORD>(o >> 32);
    return at;
}

// At most 1 GiB a call: a larger one comes back as a short read or write.
DWORD chunkOf(std::size_t n)
{
    // Example: a request for 3 GiB transfers 1 GiB, and the caller loops for the rest, as mmap
    // does below.
    return n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
}

}  // namespace

ssize_t pread(int fd, void* buffer, std::size_t n, off_t offset)
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at = overlappedAt(offset);
    DWORD got = 0;
    if (!ReadFile(h, buffer, chunkOf(n), &got, &at)) {
        const DWORD e = GetLastError();
        // Reading at or past the end is reported as 0 bytes, POSIX end of file, not as an error.
        if (e == ERROR_HANDLE_EOF)
            return 0;
        return fail(e);
    }
    return static_cast<ssize_t>(got);
}

ssize_t pwrite(int fd, const void* buffer, std::size_t n, off_t offset)
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at = overlappedAt(offset);
    DWORD put = 0;
    if (!WriteFile(h, buffer, chunkOf(n), &put, &at))
        return fail(GetLastError());
    return static_cast<ssize_t>(put);
}

int fdatasync(int fd)
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // Flushes data and metadata alike, so fdatasync and fsync act the same here.
    return FlushFileBuffers(h) ? 0 : fail(GetLastError());
}

int fsync(int fd)
{
    return fdatasync(fd);
}

int memfd_create(const char*, unsigned)
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // GetTempFileNameW with unique value 0 picks a free name and creates the empty file there.
    // CREATE_ALWAYS then reopens it with delete-on-close, and the name and flags arguments are
    // ignored.
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"qel", 0, name) == 0)
        return fail(GetLastError());
    const HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // The file GetTempFileNameW left behind is removed when it cannot be reopened.
        DeleteFileW(name);
        return fail(e);
    }
    return descriptorOf(h, 0);
}

void* mmap(void*, std::size_t length, int, int, int fd, off_t offset)
{
    // Asks for at least one byte, so a zero length still yields a distinct pointer that munmap can
    // free.
    auto* bytes = static_cast<char*>(std::malloc(length ? length : 1));
    if (!bytes) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    std::size_t done = 0;
    while (done < length) {
        // Reads until the whole length is copied. A file shorter than offset + length ends in
        // MAP_FAILED with errno EIO, and no partial copy is returned.
        const ssize_t n = pread(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // shorter than asked
            std::free(bytes);
            return MAP_FAILED;
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

int munmap(void* address, std::size_t)
{
    // The length is unused, and the address must come from this mmap, since it is freed with free.
    std::free(address);
    return 0;
}

ssize_t getrandom(void* buffer, std::size_t n, unsigned)
{
    // At most 1 GiB a call. The count actually filled is returned, so a caller asking for more
    // must loop.
    const ULONG want = n > (1u << 30) ? (1u << 30) : static_cast<ULONG>(n);
    if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), want, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        errno = EIO;
        return -1;
    }
    return static_cast<ssize_t>(want);
}

int link(const char* existing, const char* newName)
{
    // CreateHardLinkW takes the new name first and the existing file second, the reverse of link's
    // order.
    return CreateHardLinkW(wide(newName).c_str(), wide(existing).c_str(), nullptr) ? 0 : fail(GetLastError());
}

int fchown(int, uid_t, gid_t)
{
    return 0;
}

int fchmod(int, mode_t)
{
    return 0;
}

int fcntl(int, int, ...)
{
    return 0;
}

char* mkdtemp(char* pathTemplate)
{
    const std::size_t length = std::strlen(pathTemplate);
    if (length < 6 || std::strcmp(pathTemplate + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Up to 100 random names are tried. Only a name that already exists leads to another try; any
    // other error ends the search with that error.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != sizeof random)
            return nullptr;
        for (int i = 0; i < 6; ++i)
            pathTemplate[length - 6 + i] = kLetters[random[i] % (sizeof kLetters - 1)];
        // On success the template itself, now holding the chosen name, is returned.
        if (CreateDirectoryW(wide(pathTemplate).c_str(), nullptr))
            return pathTemplate;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            fail(GetLastError());
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

int setenv(const char* name, const char* value, int overwrite)
{
    // When overwrite is 0 and the variable is already set, the call succeeds and changes nothing.
    if (!overwrite && std::getenv(name))
        return 0;
    return _putenv_s(name, value) == 0 ? 0 : (errno = EINVAL, -1);
}

void* memmem(const void* haystack, std::size_t haystackLength, const void* needle, std::size_t needleLength)
{
    if (needleLength == 0)
        return const_cast<void*>(haystack);
    const auto* h = static_cast<const unsigned char*>(haystack);
    const auto* n = static_cast<const unsigned char*>(needle);
    // at <= haystackLength is tested before haystackLength - at, so the subtraction cannot wrap.
    // Candidates stop where the needle would run past the end.
    for (std::size_t at = 0; at <= haystackLength && needleLength <= haystackLength - at; ++at) {
        // Jumps to the next occurrence of the needle's first byte within the positions where a
        // match still fits. Example: haystack "xxab" and needle "ab" search 3 bytes and find 'a'
        // at 2.
        const void* first = std::memchr(h + at, n[0], haystackLength - at - needleLength + 1);
        if (!first)
            return nullptr;
        // After a failed comparison the loop's ++at moves one past this candidate.
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(first) - h);
        if (std::memcmp(h + at, n, needleLength) == 0)
            return const_cast<unsigned char*>(h + at);
    }
    return nullptr;
}

namespace qel::os {

int open(const char* path, int flags, int)
{
    // Asking for a folder always fails here, so a caller that needs one gets EISDIR.
    if (flags & O_DIRECTORY) {
        errno = EISDIR;
        return -1;
    }
    DWORD access = 0;
    // O_RDONLY is 0, so any flags without a write mode fall to the default and open for reading.
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
        access = GENERIC_WRITE;
        break;
    case O_RDWR:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    default:
        access = GENERIC_READ;
        break;
    }
    DWORD disposition = OPEN_EXISTING;
    // O_CREAT with O_EXCL fails on an existing file, as CREATE_NEW does, and the error arrives as
    // EEXIST through errnoOf. The mode argument is not used.
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    // Shared for deleting as well: a file open here may be renamed over or removed, as on Linux.
    const std::wstring name = wide(path);
    const HANDLE h = CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A folder under the name says so, as on Linux, rather than "permission denied".
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
            return -1;
        }
        return fail(error);
    }
    int crtFlags = 0;
    // The CRT descriptor is marked read-only only when neither write mode was asked for, and
    // O_APPEND is passed on for the CRT to apply.
    if ((flags & (O_WRONLY | O_RDWR)) == 0)
        crtFlags |= _O_RDONLY;
    if (flags & O_APPEND)
        crtFlags |= _O_APPEND;
    return descriptorOf(h, crtFlags);
}

namespace {

// Renames with POSIX semantics (Windows 10 1809 and later, NTFS): the target is replaced
// even while it is open, as the spool does with the file it reads from.
bool renameReplacingOpen(const std::wstring& from, const std::wstring& to)
{
    std::wstring full(MAX_PATH, L'\0');
    // When the buffer is too small, GetFullPathNameW returns the size it needs, terminator
    // included, so one resize and retry suffices. Otherwise it returns the length without the
    // terminator.
    DWORD n = GetFullPathNameW(to.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n);
        n = GetFullPathNameW(to.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size())
        return false;
    full.resize(n);
    const std::wstring target = L"\\??\\" + full;
    // Laid out like the system's rename information, with a flags word in place of the replace
    // flag. fileName[1] leaves room beyond the copied characters.
    struct RenameInfo {
        DWORD flags;
        HANDLE rootDirectory;
        DWORD fileNameLength;
        WCHAR fileName[1];
    };
    std::string buffer(sizeof(RenameInfo) + target.size() * sizeof(WCHAR), '\0');
    auto* info = reinterpret_cast<RenameInfo*>(buffer.data());
    info->flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    info->fileNameLength = static_cast<DWORD>(target.size() * sizeof(WCHAR));
    std::memcpy(info->fileName, target.data(), info->fileNameLength);
    // Opens the source only with DELETE access, which a rename by handle needs, and with all
    // sharing, so other holders of the file do not block it.
    const HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // FileRenameInfoEx, which the headers name only for _WIN32_WINNT 0x0A000002 and later.
    constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const bool renamed = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(buffer.size())) != 0;
    // The flush asks the system to write the renamed entry to disk before the result is reported.
    if (renamed)
        FlushFileBuffers(h);
    CloseHandle(h);
    return renamed;
}

}  // namespace

int rename(const char* from, const char* to)
{
    const std::wstring wideFrom = wide(from);
    const std::wstring wideTo = wide(to);
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = GetLastError();
    // Only a target that is denied or in use goes on to the two slower paths; every other error is
    // returned as it is.
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
        return fail(error);
    // The target is open (a file open here may be replaced, as on Linux).
    if (renameReplacingOpen(wideFrom, wideTo))
        return 0;
    // Where the file system has no POSIX semantics: the open target moves aside (an open
    // file may be renamed), the new file takes its name, and the old one goes when closed.
    // Not atomic: a power cut between the two moves leaves the old file under the aside name.
    const std::wstring aside = wideTo + L".replaced";
    // MOVEFILE_REPLACE_EXISTING lets a leftover aside file from an earlier replacement be
    // overwritten. If the move fails, the first error is returned.
    if (!MoveFileExW(wideTo.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(error);
    if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD second = GetLastError();
        // Puts the old file back under its name before the second error is returned.
        MoveFileExW(aside.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH);
        return fail(second);
    }
    // The old file may still be open, and the existing note says it goes when it is closed. The
    // result of this call is not checked.
    DeleteFileW(aside.c_str());
    return 0;
}

const char* errorText(int error)
{
    // Sharing and lock violations come as EBUSY (errnoOf).
    if (error == EBUSY)
        return "locked by another program";
    return std::strerror(error);
}

}  // namespace qel::os
