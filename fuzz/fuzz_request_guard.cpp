// The head of an HTTP request, any bytes, cut into pieces as a TCP stream may cut it: the
// guard's verdict does not depend on where the pieces end, a head it lets through is a GET
// or HEAD head within 8 KiB that ends with its empty line, with the method and target of
// its request line kept, and a guard that was reset judges the same bytes the same way again.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "http/request_guard.h"

using namespace qel;
using namespace qel::fuzz;
using Verdict = RequestGuard::Verdict;

namespace {

// Feeds the bytes in pieces of 1..pieceMax bytes (cycling through the sizes) until the
// guard has a verdict other than more.
Verdict feedInPieces(RequestGuard& guard, const char* data, std::size_t size, std::size_t pieceMax)
{
    Verdict v = Verdict::more;
    std::size_t at = 0, piece = 1;
    while (at < size && v == Verdict::more) {
        const std::size_t n = piece < size - at ? piece : size - at;
        v = guard.feed(data + at, n);
        at += n;
        piece = piece % pieceMax + 1;
    }
    return v;
}

bool startsWith(const char* data, std::size_t size, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return size >= n && std::memcmp(data, prefix, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses how the stream is cut; the rest is the stream.
    const std::size_t pieceMax = bytes[0] % 16 + 1;
    const char* data = reinterpret_cast<const char*>(bytes + 1);
    const std::size_t n = size - 1;

    RequestGuard whole;
    const Verdict once = whole.feed(data, n);
    RequestGuard cut;
    const Verdict pieces = feedInPieces(cut, data, n, pieceMax);

    if (pieces == Verdict::complete) {
        // Bytes after the head come in the same piece (refused: nothing may follow the
        // head) or in a later one (for the endpoint to refuse).
        const std::size_t head = cut.headBytes();
        Require(head <= RequestGuard::kMaxHeadBytes, "a head let through is within 8 KiB");
        Require(head >= 2 && data[head - 1] == '\n', "a head let through ends with a line end");
        Require(startsWith(data, head, "GET ") || startsWith(data, head, "HEAD "), "a head let through is GET or HEAD");
        // The method and target kept are those of the request line.
        const std::size_t method = cut.headMethod() ? 5 : 4;
        Require(startsWith(data, head, cut.headMethod() ? "HEAD " : "GET "), "the method kept is the one sent");
        const std::string_view target = cut.target();
        Require(!target.empty() && target[0] == '/', "a target let through begins with /");
        Require(head > method + target.size() && std::memcmp(data + method, target.data(), target.size()) == 0 &&
                    data[method + target.size()] == ' ',
                "the target kept is the request line's, up to its space");
        Require(once == (head == n ? Verdict::complete : Verdict::badRequest),
                "whole, a head is complete when nothing follows it, refused when something does");
        (void)cut.closeAfterResponse();
    } else {
        Require(once == pieces, "the verdict does not depend on where the pieces end");
    }
    if (once == Verdict::tooLarge)
        Require(n > RequestGuard::kMaxHeadBytes, "too large only past 8 KiB");
    if (once == Verdict::methodNotAllowed)
        Require(!startsWith(data, n, "GET ") && !startsWith(data, n, "HEAD "), "405 only for other methods");

    whole.reset();
    Require(whole.feed(data, n) == once, "a reset guard judges the same bytes the same way");
    return 0;
}
