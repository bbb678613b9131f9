/*
 * Keeps the error window's report list, its visibility and its position, and calls onChanged after
 * each change so that the window or a headless printer can follow.
 */
#include "app/error_reports.h"

#include <cstdio>

namespace qel {

std::string ErrorReports::headLine(int number)
{
    char buf[48];
    // -1 gives "Error kod= FFFFFFFF (-1)"; 48 bytes hold the longest such line.
    std::snprintf(buf, sizeof buf, "Error kod= %X (%d)", static_cast<unsigned>(number), number);
    return buf;
}

void ErrorReports::ReportError(int number, std::string_view text, std::string_view label)
{
    const std::string report[3] = {headLine(number), std::string(text), std::string(label)};
    for (const std::string& line : report) {
        lines_.push_back(line);
        if (onReportLine)
            onReportLine(line);
    }
    // The recent list keeps the report even when the window's list is emptied below.
    recent_.addLine(report[0] + '\n' + report[1] + '\n' + report[2]);
    // Checked after adding, and the whole list goes, not just its oldest lines.
    if (lines_.size() > static_cast<std::size_t>(kMaxLines))
        lines_.clear();
    changed();
}

void ErrorReports::ShowErrorWindow()
{
    // Unlike showErrorWindow, this first resets the position.
    left_ = kShowLeft;
    top_ = kShowTop;
    visible_ = true;
    changed();
}

void ErrorReports::showErrorWindow()
{
    visible_ = true;
    changed();
}

void ErrorReports::hideErrorWindow()
{
    visible_ = false;
    changed();
}

void ErrorReports::clear()
{
    lines_.clear();
    changed();
}

void ErrorReports::moveTo(int left, int top)
{
    left_ = left;
    top_ = top;
    changed();
}

}  // namespace qel
