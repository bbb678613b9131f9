#pragma once
// Where the dispatcher and the poll scheduler hand what they record: events, charge and
// discharge results and the per-battery summary row. The database side turns each into
// its statements; none of these calls waits for the database.
#include <cstdint>
#include <string_view>

namespace qel {

class RecordSink {
public:
    virtual ~RecordSink() = default;

    virtual void AddEvent(std::string_view tabNum, std::uint64_t fabNum, int ksob, int nsp1, int nsp2, int fl, int st,
                          int uch, int brig, int wtbnum, int age, int pstat, int parm1, int parm2, int parm3, int parm4,
                          int parm5) = 0;
    virtual void AddAccCH(std::string_view tabNum, std::uint64_t fabNum, int kzr, int kzrb, int tip, int st, int uch,
                          int brig, int fzar, int vreal, int ireal, int v2z, int i2z, int numbatt, int cnak) = 0;
    virtual void AddChDis(std::string_view tabNum, std::uint64_t fabNum, int idis, int tdis, int cetBase, int tip,
                          int st, int uch, int brig, int fraz, int vreal, int ireal, int numbatt) = 0;
    // The BATTALL row of the battery after a charge: inserted when the battery has none
    // yet, updated otherwise. One step: the count and the write that depends on it.
    virtual void ChargeSummary(std::string_view tabNum, int kzr, int kzrb, int tip, int cnak, int st, int uch, int brig,
                               int numbatt) = 0;
    // The same after a discharge.
    virtual void DischargeSummary(std::string_view tabNum, int idis, int tdis, int cetBase, int tip, int st, int uch,
                                  int brig, int numbatt) = 0;
};

}  // namespace qel
