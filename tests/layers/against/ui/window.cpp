#include <QWidget>
#include "app/server.h"
#include "network/station_table.h"
