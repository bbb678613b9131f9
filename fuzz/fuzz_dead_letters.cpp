// The dead-letter file of any bytes (an entry cut short by a power cut, a file edited by
// hand, the wrong file in its place): the reader never reads past the bytes, counts no
// more bytes skipped than there are, and what it takes encodes to a file that reads back
// as exactly the same entries, nothing skipped.
#include <cstring>
#include <memory>

#include "db/dead_letters.h"
#include "fuzz_support.h"

using namespace qel;
using namespace qel::fuzz;

namespace {

bool same(const DeadLetter& a, const DeadLetter& b)
{
    return a.seq == b.seq && a.refused == b.refused && a.label == b.label && a.number == b.number &&
           a.error == b.error && a.job.statement == b.job.statement && a.job.label == b.job.label &&
           a.job.count == b.job.count && a.job.update == b.job.update && a.job.updateLabel == b.job.updateLabel &&
           a.withdrawn == b.withdrawn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's size, so that a read past its end is caught.
    std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(bytes.get(), data, size);
    const DeadLetterScan scan = ParseDeadLetters(std::string_view(bytes.get(), size));
    Require(scan.skippedBytes <= size, "more bytes skipped than there are");
    Require((scan.skippedBytes == 0) == scan.why.empty(), "skipped bytes without a reason, or a reason without");
    std::string again;
    for (const DeadLetter& d : scan.letters)
        again += EncodeDeadLetter(d);
    const DeadLetterScan back = ParseDeadLetters(again);
    Require(back.skippedBytes == 0, "an encoded entry does not read back");
    Require(back.letters.size() == scan.letters.size(), "entries lost or gained on the way back");
    for (std::size_t i = 0; i < back.letters.size(); ++i)
        Require(same(back.letters[i], scan.letters[i]), "an entry changed on the way back");
    Require(DistinctDeadLetters(scan.letters).size() <= scan.letters.size(), "distinct entries gained");
    return 0;
}
