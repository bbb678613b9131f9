#include "http/request_guard.h"

#include <cstring>

#include "common/text.h"

namespace qel {

namespace {

// The characters of a method or a header name.
bool tokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Longest method kept, and how much of a header name or value is kept for a look.
constexpr std::size_t kMaxMethod = 32;
constexpr std::size_t kKept = 64;

}  // namespace

void RequestGuard::reset()
{
    *this = RequestGuard();
}

bool RequestGuard::closeAfterResponse() const
{
    return close_ || (http10_ && !keepAlive_);
}

RequestGuard::Verdict RequestGuard::feed(const char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size && verdict_ == Verdict::more; ++i) {
        if (++bytes_ > kMaxHeadBytes) {
            verdict_ = Verdict::tooLarge;
            break;
        }
        verdict_ = step(data[i]);
        // Nothing may follow the head before the answer: a request has no body here, and
        // a second request sent along with the first is not taken.
        if (verdict_ == Verdict::complete && i + 1 < size)
            verdict_ = Verdict::badRequest;
    }
    return verdict_;
}

RequestGuard::Verdict RequestGuard::step(char c)
{
    const auto u = static_cast<unsigned char>(c);
    switch (step_) {
    case Step::method:
        if (tokenChar(c) && token_.size() < kMaxMethod) {
            token_ += c;
            return Verdict::more;
        }
        if (c != ' ' || token_.empty())
            return Verdict::badRequest;
        if (token_ != "GET" && token_ != "HEAD")
            return Verdict::methodNotAllowed;
        head_ = token_ == "HEAD";
        token_.clear();
        step_ = Step::target;
        return Verdict::more;
    case Step::target:
        // The path and query of the origin form, visible characters only (the head's
        // limit bounds it).
        if (target_.empty() && c != '/')
            return Verdict::badRequest;
        if (c == ' ') {
            step_ = Step::version;
            return Verdict::more;
        }
        if (u <= 0x20 || u >= 0x7F)
            return Verdict::badRequest;
        target_ += c;
        return Verdict::more;
    case Step::version:
        if (c == '\r' || c == '\n') {
            if (token_ != "HTTP/1.1" && token_ != "HTTP/1.0")
                return Verdict::badRequest;
            http10_ = token_ == "HTTP/1.0";
            token_.clear();
            step_ = c == '\r' ? Step::requestLineEnd : Step::lineStart;
            return Verdict::more;
        }
        if (token_.size() >= 8)
            return Verdict::badRequest;
        token_ += c;
        return Verdict::more;
    case Step::requestLineEnd:
    case Step::lineEnd:
        if (c != '\n')
            return Verdict::badRequest;
        if (step_ == Step::lineEnd && endOfHeader() != Verdict::more)
            return Verdict::badRequest;
        step_ = Step::lineStart;
        return Verdict::more;
    case Step::lineStart:
        if (c == '\r') {
            step_ = Step::headEnd;
            return Verdict::more;
        }
        if (c == '\n') {
            step_ = Step::done;
            return Verdict::complete;
        }
        // A line that begins with white space would continue the last header: not taken.
        if (!tokenChar(c))
            return Verdict::badRequest;
        token_.assign(1, lower(c));
        value_.clear();
        step_ = Step::name;
        return Verdict::more;
    case Step::name:
        if (c == ':') {
            step_ = Step::value;
            return Verdict::more;
        }
        if (!tokenChar(c))
            return Verdict::badRequest;
        if (token_.size() < kKept)
            token_ += lower(c);
        return Verdict::more;
    case Step::value:
        if (c == '\r') {
            step_ = Step::lineEnd;
            return Verdict::more;
        }
        if (c == '\n') {
            if (endOfHeader() != Verdict::more)
                return Verdict::badRequest;
            step_ = Step::lineStart;
            return Verdict::more;
        }
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return Verdict::badRequest;
        if (value_.size() < kKept)
            value_ += lower(c);
        return Verdict::more;
    case Step::headEnd:
        if (c != '\n')
            return Verdict::badRequest;
        step_ = Step::done;
        return Verdict::complete;
    case Step::done:
        break;
    }
    return Verdict::badRequest;
}

// The headers that decide whether the request is one the endpoint takes, and how the
// connection goes on after the answer.
RequestGuard::Verdict RequestGuard::endOfHeader()
{
    const std::string v(TrimBlanks(value_));
    if (token_ == "content-length")
        return !v.empty() && v.find_first_not_of('0') == std::string::npos ? Verdict::more : Verdict::badRequest;
    if (token_ == "transfer-encoding" || token_ == "upgrade")
        return Verdict::badRequest;
    if (token_ == "connection") {
        std::size_t from = 0;
        while (from <= v.size()) {
            const std::size_t comma = v.find(',', from);
            const std::string option(TrimBlanks(v.substr(from, comma == std::string::npos ? comma : comma - from)));
            close_ = close_ || option == "close";
            keepAlive_ = keepAlive_ || option == "keep-alive";
            if (comma == std::string::npos)
                break;
            from = comma + 1;
        }
    }
    return Verdict::more;
}

}  // namespace qel
