// The state of the chart walk, passed by reference to the modules of
// chart/: what one GEDCOM file's charts keep from chart to chart, and the
// continuation numbers, which go on from file to file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chart/living.h"
#include "chart/model.h"
#include "chart/notes.h"
#include "chart/workfiles.h"
#include "gedcom/recordindex.h"
#include "run/namelines.h"
#include "run/settings.h"

// The numbers continuation charts get, for the whole run: from the "C"
// setting on, up to kMaxChartNumber.
struct ChartNumbering {
  int16_t next = 2;
  // Set once next has been given as kMaxChartNumber: the number after it
  // would not fit the work files' 16 bits.
  bool usedUp = false;

  explicit ChartNumbering(const RunContext& run) : next(run.settings.continuingChart) {}
};

// The lines formatted for every person entered, kept from person to person
// so that their storage is reused.
struct EntryLines {
  std::string progressName;
  std::string progress;
  std::string nameLine;
};

// Where number 1 of a queued continuation chart stands above number 1 of
// the file's first chart: its Ahnentafel number (decimal digits) and its
// generation (the number's binary digits).  Kept in memory beside the
// queue, by queue index, for the queue file keeps its format.
struct QueuedFirst {
  std::string ahnentafel;
  int generation = 0;
  int16_t chart = 0;  // the queued chart's number
};

// One GEDCOM file's charts: the chart being made, the work files and the
// name lines of the file, and the status and Ahnentafel number of the
// queued charts' number 1.
// Whatever it holds open is let go when it goes, also when the run ends
// early; the work files themselves are then left where they stand.
struct ChartWalk {
  const RunContext& run;
  ChartNumbering& numbering;
  RecordIndex& index;  // the file's record index, open for the walk
  int16_t currentChart = 0;       // number of the chart being made
  int16_t currentGeneration = 1;  // generation of the chart being made
  int16_t chartsMade = 0;         // charts made so far for the file
  WorkFiles files;
  ChartNotes notes;
  NameLines nameLines;
  QueuedLiving queuedLiving;
  std::vector<QueuedFirst> queuedFirst;  // by queue index
  EntryLines lines;
  BookIndexEntries bookIndex;  // the book's entries, when the records keep whole texts

  ChartWalk(const RunContext& run, ChartNumbering& numbering, RecordIndex& index)
      : run(run), numbering(numbering), index(index), currentChart(run.settings.startingChart) {}
  ChartWalk(const ChartWalk&) = delete;
  ChartWalk& operator=(const ChartWalk&) = delete;
};
