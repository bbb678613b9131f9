/*
 * Opens a one-minute window per label at its first refusal and counts later refusals inside it;
 * endMinutes, in the header, reports and closes windows that have expired.
 */
#include "app/refusal_digest.h"

namespace qel {

bool RefusalDigest::refused(const std::string& label, int number, const std::string& text, std::int64_t nowMs)
{
    const auto it = windows_.find(label);
    if (it != windows_.end() && nowMs - it->second.startMs < kWindowMs) {
        Repeats& r = it->second.repeats;
        ++r.count;
        r.number = number;
        r.text = text;
        return false;
    }
    windows_[label] = Window{nowMs, Repeats{label, number, text, 0}};
    return true;
}

}  // namespace qel
