#pragma once
// TFormERR, the error window: the report list of ErrorReports, shown, hidden and
// placed as that model says. "OK" hides it, "C" empties the list.
#include <QPoint>
#include <QWidget>

class QListWidget;

namespace qel {

class ErrorReports;

class ErrorWindow final : public QWidget {
public:
    static constexpr int kWidth = 349, kHeight = 223;

    // Follows every change of the reports from here on.
    explicit ErrorWindow(ErrorReports& reports);
    ~ErrorWindow() override;

    // Shows the list, the visibility and the position the model holds.
    void refresh();

    void BitBtn1Click();  // "OK"
    void BitBtn2Click();  // "C"

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    ErrorReports& reports_;
    QListWidget* ListBox1;
    QPoint placed_;  // the model's position last applied to the window
    bool applying_ = false;
};

}  // namespace qel
