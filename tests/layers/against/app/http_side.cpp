#include "http/http_status.h"
#include <QtNetwork/QHostAddress>
#include <QtGlobal>
#include <QHttpServer>
#include <QAbstractHttpServer>
#include <QtHttpServer>
