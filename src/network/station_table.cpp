#include "network/station_table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/inet.h"
#include "common/regular_file.h"
#include "common/sinks.h"
#include "common/views.h"

namespace qel {

namespace {

// Limits of one line of hostab.txt. A line is at most 1023 bytes, its line end
// included; a field at most 99 characters; a host text at most 63 characters, so
// that it fits the entry with its NUL. A line beyond any of these is treated as a
// malformed line: the reading stops there, like at a line with too few fields, and
// nothing is cut short or written past a buffer.
constexpr std::size_t kLineMax = 1023;
constexpr std::size_t kFieldMax = 99;
constexpr std::size_t kHostMax = sizeof(StationEntry::host) - 1;

bool isSeparator(std::uint8_t c)
{
    return c <= 32;
}
bool isLineEnd(std::uint8_t c)
{
    return c == 10 || c == 13;
}

// Decimal like atoi: an optional sign, then digits up to the first other character.
// No digits at all gives 0; a value beyond 32 bits is held at the nearest limit.
std::int32_t readDecimal(const std::uint8_t* p, std::size_t n)
{
    std::size_t i = 0;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) {
        negative = p[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        value = value * 10 + (p[i] - '0');
        if (value > limit)
            value = limit;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

struct Field {
    const std::uint8_t* at = nullptr;
    std::size_t length = 0;
};

enum class LineKind { Entry, Comment, Malformed };

// Cuts one line into its first three fields; why, for a malformed one.
LineKind parseLine(const std::uint8_t* line, std::size_t length, Field (&fields)[3], const char*& why)
{
    std::size_t i = 0;
    while (i < length && isSeparator(line[i]))
        ++i;
    if (i == length) {
        why = "в строке одни пробелы и управляющие символы";
        return LineKind::Malformed;
    }
    if (line[i] == '#' || line[i] == ';')
        return LineKind::Comment;
    for (Field& f : fields) {
        while (i < length && isSeparator(line[i]))
            ++i;
        if (i == length) {
            why = "меньше трёх полей: номер станции, адрес, порт";
            return LineKind::Malformed;
        }
        f.at = line + i;
        while (i < length && !isSeparator(line[i]))
            ++i;
        f.length = static_cast<std::size_t>(line + i - f.at);
        if (f.length > kFieldMax) {
            why = "поле длиннее 99 знаков";
            return LineKind::Malformed;
        }
    }
    if (fields[1].length > kHostMax) {
        why = "адрес длиннее 63 знаков";
        return LineKind::Malformed;
    }
    return LineKind::Entry;
}

// A host text as the service list may show it: printable ASCII, '?' for any other byte.
std::string printable(const char* text, std::size_t length)
{
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return out;
}

}  // namespace

StationTable::StationTable(std::string dir, Views& views) : dir_(std::move(dir)), views_(views) {}

std::string StationTable::hostFilePath() const
{
    std::string path = dir_;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + "hostab.txt";
}

int StationTable::ReadHostTable()
{
    const OpenedFile opened = OpenRegularFile(hostFilePath());
    if (opened.outcome == OpenOutcome::NotRegular)
        tell("hostab.txt: " + opened.kind + ", а не файл; таблица станций не изменена");
    if (!opened.file) {
        views_.information("Ошибка", "Нет файла hostab.txt");
        return -1;
    }
    const int result = ReadHostStream(opened.file);
    std::fclose(opened.file);
    if (result < 0) {
        tell("hostab.txt: файл не читается; таблица станций не изменена");
        views_.information("Ошибка", "Нет файла hostab.txt");
        return -1;
    }
    tellReport(result);
    return result;
}

int StationTable::ReadHostStream(std::FILE* file)
{
    report_ = HostReadReport{};
    std::uint8_t line[kLineMax];
    std::size_t length = 0;
    bool tooLong = false;  // the current line has passed kLineMax; its bytes are not kept
    bool endsOnly = true;  // the current line holds line-end characters only
    int n = 0;
    int result = 0;
    // Lines as an editor counts them: CR LF is one line end, so is a lone CR or LF.
    int fileLine = 1;
    int lineStart = 1;            // file line on which the current line began
    int entryLines[kSlots] = {};  // file line of each stored entry
    bool afterCR = false;

    for (int c; (c = std::fgetc(file)) != EOF;) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte == 10 || byte == 13) {
            if (!(byte == 10 && afterCR))
                ++fileLine;
            afterCR = byte == 13;
        } else {
            afterCR = false;
        }
        if (length < kLineMax)
            line[length++] = byte;
        else
            tooLong = true;
        if (!isLineEnd(byte)) {
            endsOnly = false;
            continue;
        }

        // A line has ended; its line end is part of it.
        const bool skip = endsOnly;
        const bool overlong = tooLong;
        const std::size_t lineLength = length;
        const int thisLine = lineStart;
        length = 0;
        tooLong = false;
        endsOnly = true;
        lineStart = fileLine;
        if (skip)
            continue;

        Field fields[3];
        const char* why = "";
        LineKind kind = LineKind::Malformed;
        if (overlong)
            why = "строка длиннее 1023 байт";
        else
            kind = parseLine(line, lineLength, fields, why);
        if (kind == LineKind::Comment)
            continue;
        if (kind == LineKind::Malformed) {
            // The entries before this line stay where they were stored; the count is
            // left as it was, so a broken file adds no stations the server would trust.
            result = n + 1;
            report_.refusedLine = thisLine;
            report_.reason = why;
            break;
        }
        if (n >= kSlots && report_.dropped++ == 0)
            report_.droppedLine = thisLine;
        if (n < kSlots) {
            StationEntry& e = entries_[static_cast<std::size_t>(n)];
            e.station = readDecimal(fields[0].at, fields[0].length);
            std::memset(e.host, 0, sizeof e.host);
            std::memcpy(e.host, fields[1].at, fields[1].length);
            e.port = readDecimal(fields[2].at, fields[2].length);
            noteOddities(n, thisLine, entryLines);
            entryLines[n] = thisLine;
            in_addr addr{};
            if (inet_pton(AF_INET, e.host, &addr) != 1) {
                // Kept, as the line is well formed; but frames to it go nowhere.
                if (report_.badHosts++ == 0) {
                    report_.badHostLine = thisLine;
                    report_.badHost = printable(e.host, fields[1].length);
                }
            }
            ++n;
        }
    }
    // A last line without a line end is left unparsed.
    if (result == 0 && !endsOnly) {
        Field fields[3];
        const char* why = "";
        if (tooLong || parseLine(line, length, fields, why) == LineKind::Entry)
            report_.unterminatedLine = lineStart;
    }
    report_.stored = n;

    // A file that opens but cannot be read (an I/O error) is no host file: taking it as
    // read would empty or cut the table without a word.
    if (result == 0 && std::ferror(file))
        return -1;
    if (result == 0)
        count_ = n;
    return result;
}

// Kept as read, as the line is well formed; but said, since the server cannot use it
// the way whoever wrote it meant.
void StationTable::noteOddities(int n, int line, const int (&entryLines)[kSlots])
{
    HostReadReport& r = report_;
    const StationEntry& e = entries_[static_cast<std::size_t>(n)];
    if ((e.station < 1 || e.station > kSlots) && r.badStations++ == 0) {
        r.badStationLine = line;
        r.badStation = e.station;
    }
    if ((e.port < 1 || e.port > 65535) && r.badPorts++ == 0) {
        r.badPortLine = line;
        r.badPort = e.port;
    }
    for (int k = 0; k < n; ++k) {
        if (entries_[static_cast<std::size_t>(k)].station != e.station)
            continue;
        if (r.duplicates++ == 0) {
            r.duplicateLine = line;
            r.duplicateStation = e.station;
            r.duplicateOf = entryLines[k];
        }
        break;
    }
}

void StationTable::tell(const std::string& line)
{
    views_.serviceLine(line);
}

void StationTable::tellReport(int result)
{
    const HostReadReport& r = report_;
    if (result > 0)
        tell("hostab.txt: строка " + std::to_string(r.refusedLine) + " не принята (" + r.reason +
             "); чтение остановлено, прочитано станций: " + std::to_string(r.stored) +
             ", в таблице станций: " + std::to_string(count_));
    else if (r.stored == 0)
        tell("hostab.txt: прочитано станций: 0");
    const auto more = [](int count) {
        return count > 1 ? " (всего таких строк: " + std::to_string(count) + ")" : std::string();
    };
    if (r.unterminatedLine > 0)
        tell("hostab.txt: последняя строка " + std::to_string(r.unterminatedLine) +
             " без конца строки не прочитана; её станция не добавлена");
    if (r.dropped > 0)
        tell("hostab.txt: станций больше " + std::to_string(kSlots) +
             "; не взяты строки: " + std::to_string(r.dropped) + ", первая из них " + std::to_string(r.droppedLine));
    if (r.badStations > 0)
        tell("hostab.txt: строка " + std::to_string(r.badStationLine) + ": номер станции " +
             std::to_string(r.badStation) + " вне 1.." + std::to_string(kSlots) + ", её ячейки не опрашиваются" +
             more(r.badStations));
    if (r.badPorts > 0)
        tell("hostab.txt: строка " + std::to_string(r.badPortLine) + ": порт " + std::to_string(r.badPort) +
             " вне 1..65535, станция недостижима" + more(r.badPorts));
    if (r.duplicates > 0)
        tell("hostab.txt: строка " + std::to_string(r.duplicateLine) + ": станция " +
             std::to_string(r.duplicateStation) + " уже есть в строке " + std::to_string(r.duplicateOf) +
             "; кадры идут по первой" + more(r.duplicates));
    if (r.badHosts > 0)
        tell("hostab.txt: строка " + std::to_string(r.badHostLine) + ": «" + r.badHost +
             "» не адрес IPv4, станция недостижима" +
             (r.badHosts > 1 ? " (всего строк с таким адресом: " + std::to_string(r.badHosts) + ")" : ""));
}

int StationTable::FormatStationEntry(int slot, std::string& out) const
{
    out.clear();
    if (slot < 0 || slot >= count_)
        return 1;
    const StationEntry& e = entry(slot);
    char text[128];
    std::snprintf(text, sizeof text, "%d   %s:%d", e.station, e.host, e.port);
    out = text;
    return 0;
}

int StationTable::FindSlotByStation(int station) const
{
    for (int slot = 0; slot < count_; ++slot)
        if (entry(slot).station == station)
            return slot;
    return -1;
}

int StationTable::FindSlotByAddress(std::uint32_t addressNetOrder) const
{
    // An entry that has not been sent anything yet holds 0 and matches nobody.
    if (addressNetOrder == 0)
        return -1;
    for (int slot = 0; slot < count_; ++slot)
        if (entry(slot).address == addressNetOrder)
            return slot;
    return -1;
}

int StationTable::stationOfSlot(int slot) const
{
    if (slot < 0 || slot >= count_)
        return 0;
    return entry(slot).station;
}

}  // namespace qel
