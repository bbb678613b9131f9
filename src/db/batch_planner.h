#pragma once
// The recorder's batch planner: which statements of a transaction go to the server as one.
// Consecutive single-row INSERTs into one table with the same columns go as one multi-row
// INSERT (one round trip for the lot), within the largest statement the connection allows
// and only into tables that undo a refused statement whole. Pure: it sends nothing.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/spool.h"

namespace qel {

// The tables of the recorder's database, with their engines, and the largest packet the
// server takes.
constexpr std::string_view kMergeTablesQuery =
    "SELECT TABLE_NAME, ENGINE, @@max_allowed_packet FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()";
// Room in a packet for what goes with a statement.
constexpr std::uint64_t kMergePacketSpare = 1024;

// Where merged INSERTs may go on one connection: the tables (names in lower case) and
// their largest size, 0 while none may be sent.
struct MergePlan {
    std::set<std::string> tables;
    std::size_t bytes = 0;
};

// From the rows of kMergeTablesQuery (name, engine, max_allowed_packet): the InnoDB tables,
// whose refused statement is undone whole, so that its statements can run again one by
// one and none of its rows is there twice. A table that keeps the rows before the refused
// one (MyISAM) gets one statement each, and so does every table when the server does not
// say. limitBytes: the recorder's own limit on a merged statement (0: none merged).
MergePlan ReadMergePlan(const std::vector<std::vector<std::string>>& rows, std::size_t limitBytes);

// How many statements of batch from first on go as one: more than one when they are
// single-row INSERTs of one head in a row (no summary step among them) into a table of
// plan, merged then holding their multi-row INSERT.
std::size_t PlanInsertRun(const MergePlan& plan, const std::vector<SpoolRecord>& batch, std::size_t first,
                          std::string& merged);

}  // namespace qel
