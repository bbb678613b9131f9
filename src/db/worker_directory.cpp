#include "db/worker_directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "db/sql_connection.h"
#include "db/sql_text.h"

namespace qel {

namespace {

// Open addressing over at least twice as many slots as entries keeps probe runs short.
constexpr int kIndexBits = 14;
constexpr int kIndexSize = 1 << kIndexBits;
static_assert(kIndexSize >= 2 * WorkerDirectory::kSize);
constexpr std::int16_t kEmptySlot = -1;

// The six key bytes as one number (the upper two bytes 0).
std::uint64_t key48(const void* six)
{
    std::uint64_t k = 0;
    std::memcpy(&k, six, 6);
    return k;
}

std::uint32_t slotOf(std::uint64_t key)
{
    return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits));
}

}  // namespace

struct WorkerDirectory::Tables {
    std::array<WorkerEntry, kSize> entries{};
    // Worker index of each key's first entry, kEmptySlot where no key lives.
    std::array<std::int16_t, kIndexSize> index{};
};

WorkerDirectory::WorkerDirectory() : t_(std::make_unique<Tables>())
{
    t_->index.fill(kEmptySlot);
}

WorkerDirectory::~WorkerDirectory() = default;

void WorkerDirectory::ClearWorkerDirectory()
{
    t_->entries.fill(WorkerEntry{});
    // The count stays until the next load, so six NUL bytes still find the first empty entry.
    rebuildIndex();
    countStations();
}

int WorkerDirectory::GetWorkTABAL(SqlConnection& db)
{
    std::vector<SqlRow> rows;
    if (db.isConnected())
        db.RunSqlRows(kQuery, kLabel, rows);
    return LoadRows(rows);
}

int WorkerDirectory::LoadRows(const std::vector<std::vector<std::string>>& rows)
{
    return load(rows, nullptr);
}

int WorkerDirectory::LoadOwnRows(const std::vector<std::vector<std::string>>& rows, const std::vector<int>& ownStations)
{
    std::vector<int> sorted = ownStations;
    std::sort(sorted.begin(), sorted.end());
    return load(rows, &sorted);
}

// ownStations, when given, is sorted.
int WorkerDirectory::load(const std::vector<std::vector<std::string>>& rows, const std::vector<int>* ownStations)
{
    rowsRead_ = 0;
    otherStationRows_ = 0;

    const auto column = [](const SqlRow& row, std::size_t c) -> std::string_view {
        return c < row.size() ? std::string_view(row[c]) : std::string_view();
    };
    for (const SqlRow& row : rows) {
        if (ownStations &&
            !std::binary_search(ownStations->begin(), ownStations->end(), ReadDecimalColumn(column(row, 2)))) {
            ++otherStationRows_;
            continue;
        }
        if (rowsRead_ < kSize) {
            WorkerEntry& e = t_->entries[static_cast<std::size_t>(rowsRead_)];
            e = WorkerEntry{};
            // A column is a NUL-terminated text; longer personnel numbers keep 7 characters.
            std::string_view tab = column(row, 1);
            tab = tab.substr(0, std::min(tab.find('\0'), sizeof e.TABNUM - 1));
            std::memcpy(e.TABNUM, tab.data(), tab.size());
            e.ST = ReadDecimalColumn(column(row, 2));
            e.UCH = ReadDecimalColumn(column(row, 3));
            e.BRIG = ReadDecimalColumn(column(row, 4));
            e.WTBNUM = ReadDecimalColumn(column(row, 5));
        }
        ++rowsRead_;
    }
    count_ = std::min(rowsRead_, kSize);
    // The caller clears first; emptying the rest here too keeps a shorter reload from
    // leaving stale workers for the poll scheduler.
    std::fill(t_->entries.begin() + count_, t_->entries.end(), WorkerEntry{});
    rebuildIndex();
    countStations();
    return rowsRead_;
}

void WorkerDirectory::countStations()
{
    // The poll scheduler visits stations 1..100 only, over all 6000 entries.
    std::array<int, 101> perStation{};
    for (const WorkerEntry& e : t_->entries)
        if (e.ST >= 1 && e.ST <= 100)
            ++perStation[static_cast<std::size_t>(e.ST)];
    busiestStation_ = 0;
    busiestStationWorkers_ = 0;
    for (int st = 1; st <= 100; ++st)
        if (perStation[static_cast<std::size_t>(st)] > busiestStationWorkers_) {
            busiestStation_ = st;
            busiestStationWorkers_ = perStation[static_cast<std::size_t>(st)];
        }
}

void WorkerDirectory::rebuildIndex()
{
    auto& index = t_->index;
    index.fill(kEmptySlot);
    for (int i = 0; i < count_; ++i) {
        const std::uint64_t key = key48(t_->entries[static_cast<std::size_t>(i)].TABNUM);
        std::uint32_t s = slotOf(key);
        for (;;) {
            const std::int16_t at = index[s];
            if (at == kEmptySlot) {
                index[s] = static_cast<std::int16_t>(i);
                break;
            }
            if (key48(t_->entries[static_cast<std::size_t>(at)].TABNUM) == key)
                break;  // a lower index has this key already: the first match wins
            s = (s + 1) & (kIndexSize - 1);
        }
    }
}

int WorkerDirectory::FindWorkerByTabNum(const std::uint8_t* key6) const
{
    const std::uint64_t key = key48(key6);
    const auto& index = t_->index;
    for (std::uint32_t s = slotOf(key);; s = (s + 1) & (kIndexSize - 1)) {
        const std::int16_t at = index[s];
        if (at == kEmptySlot)
            return kNotFound;
        if (key48(t_->entries[static_cast<std::size_t>(at)].TABNUM) == key)
            return at;
    }
}

int WorkerDirectory::FindWorkerByTabNumLinear(const std::uint8_t* key6) const
{
    for (int i = 0; i < count_; ++i)
        if (std::memcmp(t_->entries[static_cast<std::size_t>(i)].TABNUM, key6, 6) == 0)
            return i;
    return kNotFound;
}

int WorkerDirectory::FindWorkerBySt(int key, int from) const
{
    for (int i = std::max(from, 0); i < kSize; ++i)
        if (t_->entries[static_cast<std::size_t>(i)].ST == key)
            return i;
    return kSize;
}

const WorkerEntry& WorkerDirectory::entry(int i) const
{
    return t_->entries[static_cast<std::size_t>(i)];
}

}  // namespace qel
