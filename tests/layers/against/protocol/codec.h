#pragma once
#include "common/clock.h"
#include "network/station_table.h"
