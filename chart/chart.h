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

// The person at Ahnentafel number n above number 1 root: the base-2 digits
// of n below its leading 1 choose, from the highest, the father (0) or the
// mother (1).  The walk stops (false) where a link is missing and behind
// anybody placed on an earlier chart.
bool findAncestor(RecordIndex& index, const WorkFiles& files, int32_t root, int32_t n, int32_t& rin,
                  Person& person);
