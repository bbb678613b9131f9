/*
 * Buffers the core's trace lines in a deque and appends them to a QPlainTextEdit in batches. A 100
 * ms timer runs the whole time, but flushTick writes only while the view is visible, so a hidden
 * window just accumulates lines. Both the buffer and the view are capped at kMaxLines, and each
 * line also goes at once to the forward sink when one is set.
 */
#include "ui/service_list.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

namespace qel {

ServiceList::ServiceList(QPlainTextEdit* view) : view_(view)
{
    view_->setReadOnly(true);
    view_->setUndoRedoEnabled(false);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view drops its oldest lines once it holds more than kMaxLines blocks.
    view_->setMaximumBlockCount(kMaxLines);
    timer_.setInterval(kFlushMs);
    connect(&timer_, &QTimer::timeout, this, [this] { flushTick(); });
    timer_.start();
}

void ServiceList::addLine(std::string_view line)
{
    pending_.emplace_back(line);
    // For example, with 20000 lines already waiting, the 20001st pushes out the oldest, so the
    // buffer never exceeds what the view could keep.
    if (pending_.size() > static_cast<std::size_t>(kMaxLines))
        pending_.pop_front();  // it would fall out of the view anyway
    if (forward_)
        forward_->addLine(line);
}

void ServiceList::flushTick()
{
    // While the view is hidden, lines keep gathering; ServiceWindow::showEvent flushes them when
    // the window opens.
    if (view_->isVisible())
        flush();
}

void ServiceList::flush()
{
    if (pending_.empty())
        return;
    std::string joined;
    // Each line plus its newline, so one reservation covers the joined text.
    std::size_t size = 0;
    for (const std::string& line : pending_)
        size += line.size() + 1;
    joined.reserve(size);
    bool first = true;
    for (const std::string& line : pending_) {
        if (!first)
            joined += '\n';
        joined += line;
        first = false;
    }
    pending_.clear();

    // Follow the end only when the reader is at the end: an engineer reading older lines
    // keeps his place while new ones arrive.
    QScrollBar* bar = view_->verticalScrollBar();
    // Read before the append, because appending raises the maximum and could also move the value.
    const bool atEnd = bar->value() >= bar->maximum();
    const int keep = bar->value();
    view_->appendPlainText(QString::fromUtf8(joined.data(), static_cast<qsizetype>(joined.size())));
    if (atEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(keep);
}

void ServiceList::clear()
{
    pending_.clear();
    view_->clear();
}

int ServiceList::shownLines() const
{
    // An empty document still has one block, so emptiness is tested first and reported as 0.
    return view_->document()->isEmpty() ? 0 : view_->document()->blockCount();
}

}  // namespace qel
