#pragma once
// The last lines of a list, kept in a ring of fixed size: what the status endpoint shows of
// the service list and the error reports. Adding a line reuses the storage of the one it
// replaces, so a full ring allocates nothing more for lines of the same length.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/views.h"

namespace qel {

class RecentLines final : public LineSink {
public:
    explicit RecentLines(std::size_t capacity) : lines_(capacity) {}

    void addLine(std::string_view line) override
    {
        if (lines_.empty())
            return;
        lines_[next_].assign(line);
        next_ = (next_ + 1) % lines_.size();
        if (size_ < lines_.size())
            ++size_;
    }

    std::size_t size() const { return size_; }
    // i = 0 is the oldest line kept.
    const std::string& line(std::size_t i) const { return lines_[(next_ + lines_.size() - size_ + i) % lines_.size()]; }

private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    std::size_t size_ = 0;
};

}  // namespace qel
