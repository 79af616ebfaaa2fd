// Chart generation: one pedigree chart of 15 slots per call.
#pragma once

#include <cstdint>

#include "platform/stream.h"

void makeChart(Stream* report, int generations, int32_t rootRin, int32_t spouseRin);
