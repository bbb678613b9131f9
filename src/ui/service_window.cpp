#include "ui/service_window.h"

namespace qel {

ServiceWindow::ServiceWindow()
{
    setObjectName(QStringLiteral("TFormSV"));
    setWindowTitle(QStringLiteral("FormSV"));
    resize(640, 420);
}

} // namespace qel
