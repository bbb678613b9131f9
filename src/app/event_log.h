#pragma once
// svreport.txt: the plain-text operating log. Each entry is two lines, the local
// date and time and then the message, each ending with a blank and CR LF. The file
// is opened and closed for every entry so that it is complete on disk at all times.
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/sinks.h"

namespace qel {

class FileEventLog : public EventLog {
public:
    // path is taken relative to the working directory, not to the executable.
    explicit FileEventLog(const Clock& clock, std::string path = "svreport.txt");

    // The log switch: entries are written only while it is exactly 1.
    int logSwitch = 0;

    // Appends "<dd.mm.yyyy hh:mm:ss> \r\n<text> \r\n". The text is data, never a
    // format. A file that cannot be opened drops the entry silently.
    void WriteLog(std::string_view text) override;

    const std::string& path() const { return path_; }

    // "dd.mm.yyyy hh:mm:ss", the date-and-time text of an entry.
    static std::string timeText(const LocalTime& t);

private:
    const Clock& clock_;
    std::string path_;
};

}  // namespace qel
