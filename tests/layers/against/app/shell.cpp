#include <QTimer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include "ui/main_window.h"
#include "db/spool.h"
#include "QtWidgets/QPushButton"
#include "QtCore/QTimer"
