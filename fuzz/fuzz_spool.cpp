// The recorder's spool file of any bytes (a power cut, a disk that returned garbage, the
// wrong file in its place): the check never reads past the bytes, whatever it keeps is whole
// records in rising order that encode back to exactly the bytes they came from, and a clean
// verdict means every byte was such a record.
#include <cstring>
#include <memory>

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
    const SpoolScan s = ScanSpoolBytes(bytes.get(), size);

    switch (s.status) {
    case SpoolScan::kEmpty:
        Require(size == 0 && s.records == 0, "an empty verdict for bytes");
        return 0;
    case SpoolScan::kNotSpool:
        Require(s.records == 0 && s.validEnd == 0 && !s.why.empty(), "a file that is not a spool kept records");
        return 0;
    case SpoolScan::kClean:
        Require(s.validEnd == size, "a clean verdict that leaves bytes over");
        break;
    case SpoolScan::kTornTail:
        Require(s.validEnd < size && !s.why.empty(), "a torn tail that is not there");
        break;
    }
    Require(s.validEnd >= kSpoolHeaderSize, "records before the header's end");

    // Walk the kept records again: each decodes, encodes back byte for byte, and rises.
    std::size_t at = kSpoolHeaderSize;
    std::uint64_t count = 0, last = 0;
    while (at < s.validEnd) {
        SpoolRecord r;
        std::size_t used = 0;
        Require(DecodeSpoolRecord(bytes.get() + at, s.validEnd - at, r, used), "a kept record does not decode");
        Require(used > 0 && at + used <= s.validEnd, "a kept record runs past the kept bytes");
        const std::string again = EncodeSpoolRecord(r.seq, r.job);
        Require(again.size() == used && std::memcmp(again.data(), bytes.get() + at, used) == 0,
                "a kept record does not encode back to its bytes");
        Require(count == 0 || r.seq > last, "kept records out of order");
        last = r.seq;
        ++count;
        at += used;
    }
    Require(at == s.validEnd && count == s.records, "the count of kept records is wrong");
    Require(count == 0 || (s.lastSeq == last), "the last sequence number is wrong");
    return 0;
}
