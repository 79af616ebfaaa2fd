// Chart generation: one pedigree chart of 15 slots per call.
#pragma once

#include <cstdint>

#include "chart/model.h"
#include "chart/walk.h"
#include "gedcom/records.h"

// Makes one chart of `generations` generations (always 4, the sheet's) for
// number 1 rootRin and number 1's spouse spouseRin (0 for none), numbered
// walk.currentChart, and records where everybody on it stands: from the next
// chart on they are repeats.  Continuation charts it gives numbers to are
// queued, and its notes gathered for the notes pages (chart/notes.h).
// With --living=hide, rootLiving is the status number 1 takes when his or
// her record gives none (chart/living.h).  The chart is filled into chart,
// whatever it held before (a model kept from chart to chart reuses its
// texts' storage); its gedcomName is left empty.  Every slot entered
// gets its Ahnentafel number: the file's first chart (walk.chartsMade 0)
// starts at 1, every other chart is the continuation queued as index
// walk.chartsMade - 1 and goes on from the number of the slot it continues.
void makeChart(ChartWalk& walk, ChartModel& chart, int generations, int32_t rootRin,
               int32_t spouseRin, bool rootLiving = true);
