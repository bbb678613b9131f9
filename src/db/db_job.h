#pragma once
// One unit of database work as the core produced it: a statement under its label, or the
// summary step "count the battery's BATTALL rows, then insert when there is none, update
// otherwise". Jobs are plain texts, so that they can wait in a file and run later exactly
// as they would have run at once.
#include <memory>
#include <string>
#include <string_view>

namespace qel {

class SqlConnection;

struct DbJob {
    std::string statement;  // the statement (the insert of a summary step)
    std::string label;
    std::string count;   // the count query of a summary step; empty for a plain statement
    std::string update;  // the update of a summary step, run when the count is not 0
    std::string updateLabel;

    bool isSummary() const { return !count.empty(); }
};

// The label of the count query of a summary step.
inline constexpr std::string_view kCountLabel = "GetCOUNT";

// Where the writers hand their jobs.
class JobSink {
public:
    virtual ~JobSink() = default;
    virtual void submit(DbJob job) = 0;
};

// Runs each job at once on one connection: nothing while it is not connected, a failure
// reported by the connection under the statement's label. The SQL window and the
// statement-text tests write this way.
class DirectJobs : public JobSink {
public:
    explicit DirectJobs(SqlConnection& db) : db_(db) {}
    void submit(DbJob job) override;

private:
    SqlConnection& db_;
};

// The count of a summary step, read with the "%d" rule from the last row's first column:
// 0 when the query failed or no row came back.
int RunSummaryCount(SqlConnection& db, std::string_view countQuery);

}  // namespace qel
