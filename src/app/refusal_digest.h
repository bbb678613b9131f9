#pragma once
// Refused statements, told once per label and minute. A table that is gone or renamed
// makes the database refuse every statement of its kind; one report each would bury
// the error window. The first refusal of a label is reported at once; the ones after it
// within the minute are counted and reported as one, with their number, when the
// minute is over.
#include <cstdint>
#include <map>
#include <string>

namespace qel {

class RefusalDigest {
public:
    static constexpr std::int64_t kWindowMs = 60000;

    struct Repeats {
        std::string label;
        int number = 0;    // of the last refusal counted
        std::string text;  // of the last refusal counted
        int count = 0;     // refusals after the first within the minute
    };

    // A refusal at nowMs (steady clock): true when it is to be reported now. Call
    // endMinutes first, so that a minute over is reported before a new one begins.
    bool refused(const std::string& label, int number, const std::string& text, std::int64_t nowMs);
    // The labels whose minute is over by nowMs, with what was counted in it (only those
    // with repeats); their minutes end.
    template <typename Report> void endMinutes(std::int64_t nowMs, Report&& report)
    {
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (nowMs - it->second.startMs < kWindowMs) {
                ++it;
                continue;
            }
            if (it->second.repeats.count > 0)
                report(it->second.repeats);
            it = windows_.erase(it);
        }
    }

private:
    struct Window {
        std::int64_t startMs = 0;
        Repeats repeats;
    };
    std::map<std::string, Window> windows_;
};

}  // namespace qel
