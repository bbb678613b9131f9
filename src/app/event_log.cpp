/*
 * Writes operating-log entries to one file, opening, appending and closing it each time. WriteLog
 * holds entries back while a start-up is under way, and startUpEnds replays them. append builds
 * the two-line entry. told tracks whether writing fails, so problems hears only of the start and
 * the end of a failing stretch.
 */
#include "app/event_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    // inRun marks that the previous byte was replaced, so "a\r\nb" becomes "a?b" and a two-byte
    // UTF-8 character becomes one "?".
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
    // Once kMaxHeld entries are waiting, later ones skip the hold and reach the file ahead of the
    // held ones.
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
    // held_ is emptied before the replay and holding_ is already false, so each replayed WriteLog
    // appends instead of holding again.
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
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = -1;  // not a regular file
        } else {
            std::string entry = timeText(clock_.now());
            entry += " \r\n";
            entry += asciiText(text);
            entry += " \r\n";
            const ssize_t n = ::write(fd, entry.data(), entry.size());
            if (n != static_cast<ssize_t>(entry.size()))
                error = n < 0 ? errno : ENOSPC;
        }
        ::close(fd);
    }
    told(error);
}

void FileEventLog::told(int error)
{
    if (error == 0) {
        if (failing_ && problems_)
            problems_->addLine("Log " + path_ + " is written again; " + std::to_string(lost_) + " entries were lost");
        failing_ = false;
        return;
    }
    // Only the first failure of a stretch is reported; lost_ counts that entry as well.
    if (!failing_) {
        failing_ = true;
        lost_ = 0;
        if (problems_)
            problems_->addLine("Log " + path_ + " cannot be written (" +
                               (error < 0 ? std::string("not a regular file") : std::string(os::errorText(error))) +
                               "): its entries are lost until it can be");
    }
    ++lost_;
}

}  // namespace qel
