/*
 * Decides which spooled statements go to the server as one multi-row INSERT. ReadMergePlan turns
 * the schema query's rows into the mergeable tables and a byte limit; PlanInsertRun then extends a
 * run from a start index while statements match the lead and fit, and writes the merged text.
 */
#include "db/batch_planner.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

#include "db/insert_rows.h"

namespace qel {

namespace {

std::string lowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

MergePlan ReadMergePlan(const std::vector<std::vector<std::string>>& rows, std::size_t limitBytes)
{
    MergePlan plan;
    // Names that differ only in case may be one table (on a server that folds them) or
    // two: merged only when every one of them is InnoDB.
    std::map<std::string, bool> whole;
    std::uint64_t packet = 0;
    for (const std::vector<std::string>& row : rows) {
        if (row.size() != 3)
            continue;
        const bool innoDb = lowerCase(row[1]) == "innodb";
        const auto [at, added] = whole.try_emplace(lowerCase(row[0]), innoDb);
        if (!added)
            at->second = at->second && innoDb;
        // Every row carries the same @@max_allowed_packet, so the last well-formed row's value is
        // kept; strtoull gives 0 for unreadable text.
        packet = std::strtoull(row[2].c_str(), nullptr, 10);
    }
    for (const auto& [name, innoDb] : whole)
        if (innoDb)
            plan.tables.insert(name);
    // Example: packet 4194304 with limitBytes 1048576 gives bytes 1048576; a packet of 2048 or
    // less, or no rows at all, leaves bytes 0 and nothing merges.
    if (packet > 2 * kMergePacketSpare)
        plan.bytes = static_cast<std::size_t>(std::min<std::uint64_t>(limitBytes, packet - kMergePacketSpare));
    return plan;
}

std::size_t PlanInsertRun(const MergePlan& plan, const std::vector<SpoolRecord>& batch, std::size_t first,
                          std::string& merged)
{
    if (plan.bytes == 0 || batch[first].job.isSummary())
        return 1;
    const std::optional<InsertRow> lead = SplitInsertRow(batch[first].job.statement);
    if (!lead || plan.tables.count(lowerCase(std::string(lead->table))) == 0)
        return 1;
    // bytes counts the merged text exactly: head, each row and one comma per following row, which
    // is also what reserve gets below.
    std::size_t bytes = lead->head.size() + lead->row.size();
    std::size_t n = 1;
    for (; first + n < batch.size(); ++n) {
        const DbJob& job = batch[first + n].job;
        if (job.isSummary())
            break;
        const std::optional<InsertRow> next = SplitInsertRow(job.statement);
        if (!next || next->head != lead->head || next->values != lead->values ||
            bytes + 1 + next->row.size() > plan.bytes)
            break;
        bytes += 1 + next->row.size();
    }
    if (n == 1)
        return 1;
    merged.clear();
    merged.reserve(bytes);
    merged += lead->head;
    merged += lead->row;
    for (std::size_t k = first + 1; k < first + n; ++k) {
        merged += ',';
        // Each of these statements split cleanly in the scan above, so the optional holds a row
        // here.
        merged += SplitInsertRow(batch[k].job.statement)->row;
    }
    return n;
}

}  // namespace qel
