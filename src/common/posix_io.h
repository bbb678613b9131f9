#pragma once
// The file calls the lower layers make, on either system: open, read, write, pread,
// pwrite, fdatasync, ftruncate, stat, a hard link, a file kept in memory (memfd), a
// read-only map of a whole file, random bytes, memmem, mkdtemp, setenv, and the rename
// that replaces its target; the words for an errno value, and (on Windows) the wide text
// of a UTF-8 one.
//
// On Linux they are the system's own calls and os::open and os::rename forward to them.
// On Windows posix_io_win.cpp gives them: files are opened so that they can be renamed
// and removed while open (as on Linux), the syncs are FlushFileBuffers, the rename is
// MoveFileEx replacing its target, the file in memory is a temporary file deleted on
// close, and the map is a copy of the bytes. Paths are UTF-8 on both systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x100000  // a regular file never blocks; ignored
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x200000  // a folder does not open as a file: os::open fails
#endif
#ifndef S_ISSOCK
#define S_ISSOCK(m) 0
#endif
#define MFD_CLOEXEC 1u
#define PROT_READ 1
#define MAP_PRIVATE 2
#define MAP_FAILED (reinterpret_cast<void*>(-1))
#define F_SETFD 2
#define F_GETFL 3
#define F_SETFL 4
#define FD_CLOEXEC 1

typedef int uid_t;
typedef int gid_t;

ssize_t pread(int fd, void* buffer, std::size_t n, off_t offset);
ssize_t pwrite(int fd, const void* buffer, std::size_t n, off_t offset);
int fdatasync(int fd);
int fsync(int fd);
// A temporary file deleted when closed, kept in memory while memory suffices.
int memfd_create(const char* name, unsigned flags);
// A copy of the file's bytes (only PROT_READ, MAP_PRIVATE); munmap frees it.
void* mmap(void* address, std::size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, std::size_t length);
ssize_t getrandom(void* buffer, std::size_t n, unsigned flags);
int link(const char* existing, const char* newName);
// Windows files have no owner ids or mode bits to copy: both succeed doing nothing.
int fchown(int fd, uid_t owner, gid_t group);
int fchmod(int fd, mode_t mode);
// A new folder named by the template, its last six X replaced; the template, or null.
char* mkdtemp(char* pathTemplate);
int setenv(const char* name, const char* value, int overwrite);
void* memmem(const void* haystack, std::size_t haystackLength, const void* needle, std::size_t needleLength);
// Descriptor flags: nothing to set on Windows (O_NONBLOCK, FD_CLOEXEC); 0.
int fcntl(int fd, int command, ...);
#else
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace qel::os {

#ifdef _WIN32
int open(const char* path, int flags, int mode = 0);
int rename(const char* from, const char* to);
// strerror's words, but for a file another program holds open without sharing it
// (EBUSY here), which the C library calls "Resource device".
const char* errorText(int error);
// A UTF-8 text as the wide text of Windows' W calls.
std::wstring wide(std::string_view utf8);
#else
inline int open(const char* path, int flags, int mode = 0)
{
    return ::open(path, flags, mode);
}
inline int rename(const char* from, const char* to)
{
    return ::rename(from, to);
}
inline const char* errorText(int error)
{
    return std::strerror(error);
}
#endif

}  // namespace qel::os
