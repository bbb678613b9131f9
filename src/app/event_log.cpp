#include "app/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace qel {

FileEventLog::FileEventLog(const Clock& clock, std::string path) : clock_(clock), path_(std::move(path)) {}

std::string FileEventLog::timeText(const LocalTime& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.2d.%2.2d.%d %2.2d:%2.2d:%2.2d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return buf;
}

void FileEventLog::WriteLog(std::string_view text)
{
    if (logSwitch != 1)
        return;
    // Binary append with explicit CR LF: the same bytes on every platform. Only to a
    // regular file, opened without waiting: a FIFO put in its place would stop the
    // server until someone read it.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string entry = timeText(clock_.now());
        entry += " \r\n";
        entry.append(text.data(), text.size());
        entry += " \r\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, entry.data(), entry.size());
    }
    ::close(fd);
}

}  // namespace qel
