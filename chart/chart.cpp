// Placeholder until chart generation lands.
#include "chart/chart.h"

#include "driver/settings.h"

void makeChart(Stream*, int, int32_t, int32_t) { ++chartsMade; }
