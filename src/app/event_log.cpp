#include "app/event_log.h"

#include <cstdio>

#include "common/posix_io.h"

namespace qel {

FileEventLog::FileEventLog(const Clock& clock, std::string path) : clock_(clock), path_(std::move(path)) {}

std::string FileEventLog::timeText(const LocalTime& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.2d.%2.2d.%d %2.2d:%2.2d:%2.2d", t.day, t.month, t.year, t.hour, t.minute,
                  t.second);
    return buf;
}

std::string FileEventLog::asciiText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool printable = b >= 0x20 && b < 0x7F;
        if (printable)
            out += c;
        else if (!inRun)
            out += '?';
        inRun = !printable;
    }
    return out;
}

void FileEventLog::WriteLog(std::string_view text)
{
    if (logSwitch != 1)
        return;
    if (holding_ && held_.size() < kMaxHeld) {
        held_.emplace_back(text);
        return;
    }
    append(text);
}

void FileEventLog::startUpBegins()
{
    holding_ = true;
}

void FileEventLog::writeStartUpLine(std::string_view text)
{
    if (logSwitch == 1)
        append(text);
}

void FileEventLog::startUpEnds()
{
    holding_ = false;
    std::vector<std::string> held;
    held.swap(held_);
    for (const std::string& text : held)
        WriteLog(text);
}

void FileEventLog::append(std::string_view text)
{
    // Binary append with explicit CR LF: the same bytes on every platform. Only to a
    // regular file, opened without waiting: a FIFO put in its place would stop the
    // server until someone read it.
    const int fd = os::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string entry = timeText(clock_.now());
        entry += " \r\n";
        entry += asciiText(text);
        entry += " \r\n";
        [[maybe_unused]] const ssize_t n = ::write(fd, entry.data(), entry.size());
    }
    ::close(fd);
}

}  // namespace qel
