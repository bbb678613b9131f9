#pragma once
// TFormSV, the service window: the engineer's console. It shows the fields the core
// writes, the service list and the station link table, switches polling and the traces
// with its check boxes, and calls the server's operations from its buttons. The timers
// it is named after belong to the server object and run whether it is shown or not.
#include <QTimer>
#include <QWidget>

#include <memory>

#include "ui/service_list.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace qel {

class Server;

class ServiceWindow final : public QWidget {
public:
    // The list takes the window's width less this, but never less than kMinListWidth.
    static constexpr int kControlsWidth = 260;
    static constexpr int kMinListWidth = 200;
    static constexpr int kLinkRefreshMs = 1000;

    enum LinkColumn { ColStation, ColAddress, ColPolls, ColAnswers, ColMissed, ColLoss, ColLastHeard, kLinkColumns };

    explicit ServiceWindow(Server& server);
    ~ServiceWindow() override;

    // The window the SQL button shows.
    void attach(QWidget* sqlWindow) { sqlWindow_ = sqlWindow; }
    // The service list, as the core's line sink.
    ServiceList& list() { return *list_; }
    // The fields the core writes, from the view state.
    void refresh();
    // The station link table from the link statistics.
    void refreshLinks();

    // Handlers, named after the control and the event.
    void BitBtn1Click();   // openMn
    void BitBtn11Click();  // openSV
    void BitBtn2Click();   // SQL
    void BitBtn13Click();  // kSTAT
    void BitBtn12Click();  // PING
    void BitBtn5Click();   // Host
    void BitBtn6Click();   // Num
    void BitBtn7Click();   // Rd-Host
    void BitBtn8Click();   // C
    void BitBtn16Click();  // Loss
    void BitBtn17Click();  // cLoss
    void BitBtn10Click();  // PUSK
    void BitBtn9Click();   // STOP (charge)
    void BitBtn4Click();   // Zapros
    void BitBtn14Click();  // setSTZR
    void BitBtn15Click();  // STOP (service command)
    void BitBtn3Click();   // kSob
    void Edit11DblClick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildControls();
    QWidget* buildLists();
    QCheckBox* check(const char* name, const char* caption, bool& state);

    Server& server_;
    QWidget* sqlWindow_ = nullptr;

    QWidget* listColumn_ = nullptr;
    QPlainTextEdit* ListBox1 = nullptr;
    std::unique_ptr<ServiceList> list_;
    QTableWidget* LinkTable = nullptr;
    QTimer linkTimer_;

    QLineEdit *EditSV, *Edit12, *Edit13, *Edit10, *Edit9, *Edit11, *Edit2;
    QLineEdit *Edit4, *Edit3, *Edit5, *Edit6, *Edit7, *Edit8, *EditKSOB;
    QLineEdit *EditIDN, *EditSTZ, *Edit14, *Edit1;
};

}  // namespace qel
