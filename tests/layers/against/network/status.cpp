#include "network/station_table.h"
#include "http/status_document.h"
