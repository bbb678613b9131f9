#pragma once
// The head of one HTTP request, checked as its bytes arrive: a request line
// "METHOD /target HTTP/1.x", header lines "Name: value", an empty line. It is the
// endpoint's only parser (http/http_status.h): what it lets through is answered, with the
// method and target it kept. The endpoint is read-only and small, so the guard is strict
// where a general server would be lenient: a head over 8 KiB, a method other than GET or
// HEAD, a body, an upgrade, a folded header, a second request sent along with the first,
// or anything the syntax does not allow ends the connection, answered and closed.
#include <cstddef>
#include <string>
#include <string_view>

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
    // Known once the head is complete: HEAD (else GET), and the target as sent (the path
    // from its "/", and the query if there is one).
    bool headMethod() const { return head_; }
    std::string_view target() const { return target_; }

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
    std::string target_;
    bool head_ = false;
    bool http10_ = false;
    bool close_ = false, keepAlive_ = false;
};

}  // namespace qel
