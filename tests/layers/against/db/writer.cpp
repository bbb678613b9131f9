#include "db/recorder.h"
#  include "protocol/crc16.h"
#include "app/server.h"
#include <QTcpSocket>
#include <QtHttpServer/QHttpServer>
