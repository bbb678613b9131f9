#pragma once
// The simulated stations' ledger (qel-stations --ledger): every status change, charge
// record and discharge record they sent, per worker and in order, and every gap over
// 150 ms between two of the server's datagrams.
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

}  // namespace qel::test
