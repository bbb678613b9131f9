#pragma once
// TFormSQL, the SQL test window, opened from the service window: one sample row through
// each record writer for the personnel number in Edit1, with a note of what was sent in
// Memo1, and the count of that number's summary rows.
#include <QWidget>

#include "app/sample_rows.h"

class QLineEdit;
class QPlainTextEdit;

namespace qel {

class Server;

class SqlWindow final : public QWidget {
public:
    // Memo1 takes the window's width less this.
    static constexpr int kMemoMargin = 25;

    explicit SqlWindow(Server& server);

    void BitBtn2Click();   // count
    void BitBtn4Click();   // ADD-CHALL
    void BitBtn3Click();   // UPD-CHALL
    void BitBtn5Click();   // ADD-DisAll
    void BitBtn8Click();   // UpdDisAll
    void BitBtn7Click();   // BattCH
    void BitBtn1Click();   // AccDIS
    void BitBtn9Click();   // Stat
    void BitBtn10Click();  // C

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void sample(SampleRow row);
    void note(std::string_view line);

    Server& server_;
    QPlainTextEdit* Memo1;
    QLineEdit* Edit1;
    QLineEdit* Edit2;
};

}  // namespace qel
