#pragma once
// TForm1, the main window: the server's counters, its operator buttons and the list
// of the station table. It renders the main fields of the view state and calls the
// server's operations; the close box hides it (through Server::showMainWindow).
#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;

namespace qel {

class Server;

class MainWindow final : public QWidget {
public:
    static constexpr std::array<int, 9> kPanelWidths{60, 50, 70, 70, 60, 50, 70, 70, 70};

    explicit MainWindow(Server& server);

    // The windows the buttons and the corner click open.
    void attach(QWidget* serviceWindow, QWidget* configDialog);
    // Shows the main fields of the view state.
    void refresh();

    // Handlers, named after the control and the event.
    void BitBtn1Click();  // "Обновить"
    void BitBtn2Click();  // "ip" (invisible)
    void BitBtn3Click();  // "ОТКЛ-Опрос"
    void BitBtn4Click();  // "Выход"
    void BitBtn5Click();  // "Конфиг"
    void BitBtn6Click();  // "Host"

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showServiceWindow(int dx, int dy);

    Server& server_;
    QWidget* serviceWindow_ = nullptr;
    QWidget* configDialog_ = nullptr;

    QLineEdit* Edit1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLineEdit* Edit4;
    QLineEdit* Edit9;
    QLineEdit* Edit10;
    QListWidget* ListBox1;
    QStatusBar* StatusBar1;
    std::array<QLabel*, 9> panels_{};
};

}  // namespace qel
