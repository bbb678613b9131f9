#include "ui/sql_window.h"

namespace qel {

SqlWindow::SqlWindow()
{
    setObjectName(QStringLiteral("TFormSQL"));
    setWindowTitle(QStringLiteral("SQL"));
    resize(480, 320);
}

} // namespace qel
