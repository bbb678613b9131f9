#pragma once
// svreport.txt: the plain-text operating log. Each entry is two lines, the local
// date and time and then the message, each ending with a blank and CR LF. The file
// is opened and closed for every entry so that it is complete on disk at all times.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/sinks.h"
#include "common/views.h"

namespace qel {

class FileEventLog : public EventLog {
public:
    // path is taken relative to the working directory, not to the executable.
    explicit FileEventLog(const Clock& clock, std::string path = "svreport.txt");

    // The log switch: entries are written only while it is exactly 1.
    int logSwitch = 0;

    // Appends "<dd.mm.yyyy hh:mm:ss> \r\n<text> \r\n". The text is data, never a
    // format. A file that cannot be written (locked, a directory or a FIFO in its place,
    // its directory gone) drops the entry; problems, when set, hears of it once when that
    // begins and once when the file takes entries again, with how many were lost. Between
    // startUpBegins() and startUpEnds() the entry waits instead (see there).
    void WriteLog(std::string_view text) override;
    void setProblems(LineSink* problems) { problems_ = problems; }

    // The start-up lines follow one another in the file: from the first of them to the
    // last, entries from elsewhere (a polling note, a spool warning) wait, and are
    // written after the last start-up line with the time of that writing.
    void startUpBegins();
    void writeStartUpLine(std::string_view text);
    // Writes what waited; entries go straight to the file again. Harmless when no
    // start-up is under way.
    void startUpEnds();
    // At most this many entries wait; those beyond are written as they come.
    static constexpr std::size_t kMaxHeld = 100;

    // The file is plain single-byte text for other programs: each run of bytes outside
    // printable ASCII (a UTF-8 character, a control byte, a line end) becomes one "?",
    // so that no such byte reaches the file and every entry stays two lines.
    static std::string asciiText(std::string_view text);

    const std::string& path() const { return path_; }

    // "dd.mm.yyyy hh:mm:ss", the date-and-time text of an entry.
    static std::string timeText(const LocalTime& t);

private:
    void append(std::string_view text);
    // After each attempt: error 0 written, -1 not a regular file, else errno.
    void told(int error);

    const Clock& clock_;
    std::string path_;
    bool holding_ = false;
    std::vector<std::string> held_;
    LineSink* problems_ = nullptr;
    bool failing_ = false;    // the last entry could not be written
    std::uint64_t lost_ = 0;  // entries dropped since
};

}  // namespace qel
