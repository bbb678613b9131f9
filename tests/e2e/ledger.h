#pragma once
// The simulated stations' ledger (qel-stations --ledger): every status change, charge
// record and discharge record they sent, per worker and in order, and every gap over
// 150 ms between two of the server's datagrams.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

struct LedgerEntry {
    long long ms = 0;  // wall-clock milliseconds when it was sent
    std::string what;  // the values a table row must hold, as text: "KSOB NSP1 NSP2", "KZR", "IDIS TDIS"
};
using LedgerByWorker = std::map<std::string, std::vector<LedgerEntry>>;

struct StationsLedger {
    LedgerByWorker statuses, charges, discharges;
    std::vector<std::pair<long long, long long>> gaps;  // when each ended (wall-clock ms), its length
};

inline StationsLedger readStationsLedger(const std::string& path)
{
    StationsLedger out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        long long ms = 0;
        std::string kind, tab, a, b, c;
        f >> ms >> kind;
        if (kind == "gap") {
            long long gap = 0;
            f >> gap;
            out.gaps.emplace_back(ms, gap);
            continue;
        }
        f >> tab >> a >> b >> c;
        if (kind == "status")
            out.statuses[tab].push_back({ms, a + " " + b + " " + c});
        else if (kind == "charge")
            out.charges[tab].push_back({ms, a});
        else if (kind == "discharge")
            out.discharges[tab].push_back({ms, a + " " + b});
    }
    return out;
}

// The statement that reads a worker's recorded statuses the way the ledger words them:
// "KSOB NSP1 NSP2" in the order written, without the events the server adds itself (the
// charge record's 0x3414 and the silent cell's 0x1040).
inline std::string recordedStatusesQuery(const std::string& tab)
{
    return "SELECT KSOB, NSP1, NSP2 FROM event WHERE TabNum = '" + tab + "' AND KSOB NOT IN (13332, 4160) ORDER BY id";
}

// Every status change in the ledger is in the event table, once and in order, for every
// worker; query runs a statement and gives its rows. Returns how many were compared.
template <typename Query> std::size_t expectStatusesRecorded(const StationsLedger& ledger, Query&& query)
{
    std::size_t compared = 0;
    for (const auto& [tab, sent] : ledger.statuses) {
        std::vector<std::string> written, expected;
        for (const auto& r : query(recordedStatusesQuery(tab)))
            written.push_back(r[0] + " " + r[1] + " " + r[2]);
        for (const LedgerEntry& e : sent)
            expected.push_back(e.what);
        EXPECT_EQ(written, expected) << tab;
        compared += expected.size();
    }
    return compared;
}

}  // namespace qel::test
