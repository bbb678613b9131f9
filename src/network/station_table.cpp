#include "network/station_table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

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

bool isSeparator(std::uint8_t c) { return c <= 32; }
bool isLineEnd(std::uint8_t c) { return c == 10 || c == 13; }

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

// Cuts one line into its first three fields.
LineKind parseLine(const std::uint8_t* line, std::size_t length, Field (&fields)[3])
{
    std::size_t i = 0;
    while (i < length && isSeparator(line[i]))
        ++i;
    if (i == length)
        return LineKind::Malformed;  // separators only
    if (line[i] == '#' || line[i] == ';')
        return LineKind::Comment;
    for (Field& f : fields) {
        while (i < length && isSeparator(line[i]))
            ++i;
        if (i == length)
            return LineKind::Malformed;  // fewer than three fields
        f.at = line + i;
        while (i < length && !isSeparator(line[i]))
            ++i;
        f.length = static_cast<std::size_t>(line + i - f.at);
        if (f.length > kFieldMax)
            return LineKind::Malformed;
    }
    if (fields[1].length > kHostMax)
        return LineKind::Malformed;
    return LineKind::Entry;
}

} // namespace

StationTable::StationTable(std::string dir, Views& views)
    : dir_(std::move(dir)), views_(views)
{
}

int StationTable::ReadHostTable()
{
    std::string path = dir_;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "hostab.txt";

    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        views_.information("Ошибка", "Нет файла hostab.txt");
        return -1;
    }

    std::uint8_t line[kLineMax];
    std::size_t length = 0;
    bool tooLong = false;  // the current line has passed kLineMax; its bytes are not kept
    bool endsOnly = true;  // the current line holds line-end characters only
    int n = 0;
    int result = 0;

    for (int c; (c = std::fgetc(file)) != EOF;) {
        const auto byte = static_cast<std::uint8_t>(c);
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
        length = 0;
        tooLong = false;
        endsOnly = true;
        if (skip)
            continue;

        Field fields[3];
        const LineKind kind = overlong ? LineKind::Malformed : parseLine(line, lineLength, fields);
        if (kind == LineKind::Comment)
            continue;
        if (kind == LineKind::Malformed) {
            // The entries before this line stay where they were stored; the count is
            // left as it was, so a broken file adds no stations the server would trust.
            result = n + 1;
            break;
        }
        if (n < kSlots) {
            StationEntry& e = entries_[static_cast<std::size_t>(n)];
            e.station = readDecimal(fields[0].at, fields[0].length);
            std::memset(e.host, 0, sizeof e.host);
            std::memcpy(e.host, fields[1].at, fields[1].length);
            e.port = readDecimal(fields[2].at, fields[2].length);
            ++n;
        }
    }
    // A last line without a line end is left unparsed.

    // A file that opens but cannot be read (a directory, an I/O error) is no host file:
    // taking it as read would empty or cut the table without a word.
    const bool unreadable = result == 0 && std::ferror(file);
    std::fclose(file);
    if (unreadable) {
        views_.information("Ошибка", "Нет файла hostab.txt");
        return -1;
    }
    if (result == 0)
        count_ = n;
    return result;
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

} // namespace qel
