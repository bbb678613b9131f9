#pragma once
// The head of one HTTP request, checked as its bytes arrive and before the HTTP server
// module parses them: a request line "METHOD /target HTTP/1.x", header lines "Name: value",
// an empty line. The endpoint is read-only and small, so the guard is strict where a
// general server would be lenient: a head over 8 KiB, a method other than GET or HEAD, a
// body, an upgrade, a folded header or anything the syntax does not allow ends the
// request here, answered and closed, and never reaches the module's parser (which in Qt
// 6.4 neither answers nor closes what it cannot parse).
#include <cstddef>
#include <string>

namespace qel {

class RequestGuard {
public:
    // Request line and headers, line ends included.
    static constexpr std::size_t kMaxHeadBytes = 8192;

    enum class Verdict {
        more,              // the head goes on: more bytes wanted
        complete,          // the head ended with the last byte given: the request may go on
        tooLarge,          // 431: the head is over kMaxHeadBytes
        badRequest,        // 400: not a request the endpoint takes
        methodNotAllowed,  // 405: a method other than GET or HEAD
    };

    // Takes the next bytes of the connection. After complete, reset() before the next
    // request; a verdict other than more or complete stays.
    Verdict feed(const char* data, std::size_t size);
    void reset();

    std::size_t headBytes() const { return bytes_; }
    // Known once the head is complete: the client wants the connection closed after the
    // answer (HTTP/1.0 without keep-alive, or "Connection: close").
    bool closeAfterResponse() const;

private:
    enum class Step {
        method,
        target,
        version,
        requestLineEnd,
        lineStart,
        name,
        value,
        lineEnd,
        headEnd,
        done,
    };
    Verdict step(char c);
    Verdict endOfHeader();

    Step step_ = Step::method;
    Verdict verdict_ = Verdict::more;
    std::size_t bytes_ = 0;
    std::string token_;  // the method, the version, a header name
    std::string value_;  // the value of a header the guard looks at (at most a few bytes)
    bool http10_ = false;
    bool close_ = false, keepAlive_ = false;
};

}  // namespace qel
