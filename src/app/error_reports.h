#pragma once
// The error window's model: the report list, whether the window is shown and where.
// Database failures land here as three-line reports; the window (or, headless, a
// printer on standard error) listens through the two callbacks.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/recent_lines.h"
#include "common/sinks.h"

namespace qel {

class ErrorReports : public ErrorSink {
public:
    static constexpr int kMaxLines = 200;
    static constexpr int kDefaultLeft = 646, kDefaultTop = 311;
    static constexpr int kShowLeft = 300, kShowTop = 200;
    // Reports kept for the status endpoint, whatever becomes of the window's list.
    static constexpr std::size_t kRecentReports = 50;

    // Appends "Error kod= %X (%d)", text and label; a list longer than 200 lines is
    // emptied completely (that report included). Does not show the window.
    void ReportError(int number, std::string_view text, std::string_view label) override;
    // Moves the window to left 300, top 200 and shows it.
    void ShowErrorWindow() override;
    // Shows the window where it stands.
    void showErrorWindow() override;
    void hideErrorWindow() override;
    // The "C" button: empties the list, the window stays as it is.
    void clear();
    // The window was moved by the operator.
    void moveTo(int left, int top);

    const std::vector<std::string>& lines() const { return lines_; }
    // The last kRecentReports reports, oldest first, each its three lines joined by '\n'.
    const RecentLines& recentReports() const { return recent_; }
    bool visible() const { return visible_; }
    int left() const { return left_; }
    int top() const { return top_; }

    // Called after every change of the list, visibility or position; may be empty.
    std::function<void()> onChanged;
    // Called with each report line as it is added; may be empty.
    std::function<void(const std::string&)> onReportLine;

    // "Error kod= %X (%d)" of a number.
    static std::string headLine(int number);

private:
    void changed()
    {
        if (onChanged)
            onChanged();
    }

    std::vector<std::string> lines_;
    RecentLines recent_{kRecentReports};
    bool visible_ = false;
    int left_ = kDefaultLeft;
    int top_ = kDefaultTop;
};

}  // namespace qel
