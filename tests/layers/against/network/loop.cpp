#include "network/udp_endpoints.h"
#include "protocol/crc16.h"
#include "../db/spool.h"
#include "QWidget"
#include <QtNetwork/QUdpSocket>
