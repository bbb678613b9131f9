#pragma once
// TFormCFG, the configuration dialog. Its controls edit the live settings in place:
// every edit takes effect at once, saved or not. "Сохранить" writes ddport.sbp,
// "Тест" connects with the texts now in the fields, "АВТО ПУСК" sets the autostart
// entry, which is looked at again each time the dialog becomes active.
#include <QDialog>

#include <array>

#include "common/live_settings.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace qel {

class Server;

class ConfigDialog final : public QDialog {
public:
    // Limits of the texts in ddport.sbp, in characters.
    static constexpr int kHostChars = 31, kUserChars = 63, kPasswordChars = 31;

    explicit ConfigDialog(Server& server);

    // Shows the live settings where they changed behind the dialog's back (loading
    // ddport.sbp, a save that cut a text) and the status field.
    void refresh();

    void BitBtn1Click();         // "Сохранить"
    void BitBtn2Click();         // "Тест"
    void CheckAUTOClick();       // "АВТО ПУСК"
    void RefreshAutostartBox();  // on every activation

protected:
    bool event(QEvent* event) override;

private:
    Server& server_;
    LiveSettings shown_;  // what the controls show, to tell changes made elsewhere

    QLineEdit* Edit2;  // status: bytes read, "Подключено", "Ошибка"
    QSpinBox* UpTT;    // its text field is Edit1
    QCheckBox* CheckHIDE;
    QCheckBox* CheckLOG;
    QCheckBox* CheckAUTO;
    QLineEdit* EditH;
    QLineEdit* EditU;
    QLineEdit* EditP;
    std::array<QCheckBox*, 4> CheckT{};
    std::array<QLineEdit*, 4> MaskEdit{};
    QCheckBox* CheckAUTOZ;
    QLineEdit* EditPZR;
};

}  // namespace qel
