#pragma once
// The service list (ListBox1 of the service window) as the core's line sink. A full trace
// brings thousands of lines a minute, all from timer handlers, so a line is only kept in
// a buffer here; a short timer appends what has gathered to the view in one go. The view
// keeps the last kMaxLines lines, and so does the buffer while the window is hidden.
#include <QObject>
#include <QTimer>

#include <deque>
#include <string>
#include <string_view>

#include "common/views.h"

class QPlainTextEdit;

namespace qel {

class ServiceList final : public QObject, public LineSink {
public:
    static constexpr int kMaxLines = 20000;
    static constexpr int kFlushMs = 100;

    explicit ServiceList(QPlainTextEdit* view);

    void addLine(std::string_view line) override;
    // Every line is handed on to this sink as well (none by default).
    void setForward(LineSink* next) { forward_ = next; }

    // The timer's handler: the buffered lines into the view, when it is on screen.
    void flushTick();
    // The buffered lines into the view now, in one append.
    void flush();
    // "C": the view and the buffer emptied.
    void clear();

    std::size_t pendingLines() const { return pending_.size(); }
    int shownLines() const;

private:
    QPlainTextEdit* view_;
    LineSink* forward_ = nullptr;
    std::deque<std::string> pending_;
    QTimer timer_;
};

}  // namespace qel
