#include "app/event_log.h"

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
    // Binary append with explicit CR LF: the same bytes on every platform.
    std::FILE* f = std::fopen(path_.c_str(), "ab");
    if (!f)
        return;
    std::string entry = timeText(clock_.now());
    entry += " \r\n";
    entry.append(text.data(), text.size());
    entry += " \r\n";
    std::fwrite(entry.data(), 1, entry.size(), f);
    std::fclose(f);
}

}  // namespace qel
