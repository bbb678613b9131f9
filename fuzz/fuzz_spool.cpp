// The recorder's spool file of any bytes (a power cut, a disk that returned garbage, the
// wrong file in its place): the check never reads past the bytes; whatever it keeps is
// whole records in rising order that encode back to exactly the bytes they came from;
// every other byte after the header is counted as damaged, in as many places as there are
// runs of it; and a clean verdict means every byte was such a record.
#include <cstring>
#include <memory>
#include <vector>

#include "db/spool.h"
#include "fuzz_support.h"

using namespace qel;
using namespace qel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(bytes.get(), data, size);
    std::vector<SpoolRecord> kept;
    const SpoolScan s = ScanSpoolBytes(bytes.get(), size, [&](const SpoolRecord& r) { kept.push_back(r); });

    switch (s.status) {
    case SpoolScan::kEmpty:
        Require(size == 0 && s.records == 0 && kept.empty(), "an empty verdict for bytes");
        return 0;
    case SpoolScan::kNotSpool:
        Require(s.records == 0 && s.validEnd == 0 && kept.empty() && !s.why.empty(),
                "a file that is not a spool kept records");
        return 0;
    case SpoolScan::kClean:
        Require(s.validEnd == size && s.damagedBytes == 0 && s.damagedPlaces == 0 && s.recordsAfterDamage == 0,
                "a clean verdict that leaves bytes over");
        break;
    case SpoolScan::kDamaged:
        Require(s.damagedPlaces > 0 && s.damagedBytes >= s.damagedPlaces && !s.why.empty(),
                "a damaged verdict without damage");
        break;
    }
    Require(s.validEnd >= kSpoolHeaderSize && s.validEnd <= size, "the end of the records outside the bytes");

    // Walk the kept records: each encodes back to its bytes, lies after the one before, and
    // rises; what lies between them is the damage.
    std::size_t at = kSpoolHeaderSize;
    std::uint64_t count = 0, last = 0, places = 0, damaged = 0, afterDamage = 0;
    for (const SpoolRecord& r : kept) {
        const std::string again = EncodeSpoolRecord(r.seq, r.job, s.format);
        Require(r.end >= again.size() && r.end <= size, "a kept record outside the bytes");
        const std::size_t start = r.end - again.size();
        Require(start >= at, "kept records overlap");
        Require(std::memcmp(again.data(), bytes.get() + start, again.size()) == 0,
                "a kept record does not encode back to its bytes");
        SpoolRecord decoded;
        std::size_t used = 0;
        Require(DecodeSpoolRecord(bytes.get() + start, size - start, decoded, used, s.format) && used == again.size(),
                "a kept record does not decode where it lies");
        Require(count == 0 || r.seq > last, "kept records out of order");
        if (start > at) {
            ++places;
            damaged += start - at;
        }
        if (places > 0)
            ++afterDamage;
        if (count == 0)
            Require(s.firstSeq == r.seq, "the first sequence number is wrong");
        last = r.seq;
        ++count;
        at = r.end;
    }
    Require(count == s.records, "the count of kept records is wrong");
    Require(count == 0 ? s.validEnd == kSpoolHeaderSize : at == s.validEnd, "the end of the records is wrong");
    Require(count == 0 || s.lastSeq == last, "the last sequence number is wrong");
    if (at < size) {
        ++places;
        damaged += size - at;
    }
    Require(places == s.damagedPlaces && damaged == s.damagedBytes, "the damage is counted wrong");
    Require(afterDamage == s.recordsAfterDamage, "the records after the damage are counted wrong");
    return 0;
}
