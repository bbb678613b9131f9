// The file calls of common/posix_io.h keep one contract on both systems; these run on
// Linux and, cross-built, on Windows (under wine).
#include "common/posix_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace qel {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;

// pread leaves the descriptor's offset unchanged; an error or end of file gives an empty string,
// and a short read is trimmed to what arrived.
std::string readAt(int fd, std::size_t n, off_t offset)
{
    std::string bytes(n, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), n, offset);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

std::set<std::string> namesIn(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(PosixIo, RenameReplacesATargetThatIsOpenAndTheOpenFileKeepsItsBytes)
{
    TempDir dir;
    const std::string target = dir.file("qel-spool.bin");
    const std::string fresh = dir.file("qel-spool.bin.new");
    // The descriptor is opened before the rename so the test can show that it still refers to the
    // old file afterwards.
    const int fd = os::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "old", 3, 0), 3);
    writeFileBytes(fresh, "new bytes");

    // The rename must succeed even though the target is held open.
    ASSERT_EQ(os::rename(fresh.c_str(), target.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(readFileBytes(target), "new bytes");
    // The descriptor still reads the old three bytes while the name already shows the new file.
    EXPECT_EQ(readAt(fd, 16, 0), "old");
    ::close(fd);
    // Nothing is left behind once the old file is closed.
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"qel-spool.bin"});
}

TEST(PosixIo, RenameOfAMissingFileFailsAndChangesNothing)
{
    TempDir dir;
    writeFileBytes(dir.file("kept"), "kept");
    // errno is checked straight after the call, before any other call can overwrite it.
    EXPECT_NE(os::rename(dir.file("missing").c_str(), dir.file("kept").c_str()), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(readFileBytes(dir.file("kept")), "kept");
}

TEST(PosixIo, NamesWithBlanksAndCyrillicLettersAreUtf8)
{
    TempDir dir;
    const std::string name = dir.file("Журнал сервера.txt");
    const int fd = os::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "x\r\n", 3), 3);  // binary: the CR LF stays as written
    ::close(fd);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"Журнал сервера.txt"});
    EXPECT_EQ(readFileBytes(name), "x\r\n");
}

TEST(PosixIo, AFileInMemoryAndAMapReadBackWhatWasWritten)
{
    const int fd = ::memfd_create("qel-test", MFD_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(fd, "0123456789", 10, 0), 10);
    // Writing at offset 20 leaves bytes 10 to 19 unwritten, so reading 4 bytes at 8 gives "89"
    // followed by two zero bytes.
    ASSERT_EQ(::pwrite(fd, "ab", 2, 20), 2);  // a hole reads as zeros
    EXPECT_EQ(readAt(fd, 4, 8), std::string("89\0\0", 4));
    ASSERT_EQ(::fdatasync(fd), 0);
    // Truncating to 5 must shrink the size that fstat reports as well as what a map sees.
    ASSERT_EQ(::ftruncate(fd, 5), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 5);
    // A private read-only map of the 5 remaining bytes must show exactly what was written there.
    void* map = ::mmap(nullptr, 5, PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    EXPECT_EQ(std::string(static_cast<const char*>(map), 5), "01234");
    ::munmap(map, 5);
    ::close(fd);
}

}  // namespace
}  // namespace qel
