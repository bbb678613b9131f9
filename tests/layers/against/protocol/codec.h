#pragma once
#include "common/clock.h"
#include "network/station_table.h"
#include "common/../db/db_job.h"
