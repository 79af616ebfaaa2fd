// Notes pages printed after every chart from "notes.$$$".
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "run/settings.h"

extern const char* const kNotesFileName;  // "notes.$$$"

// The notes file of the chart being made.  The notes step writes nothing,
// so the file of the chart before is still empty: it is then kept open for
// the next chart rather than created again (closeChartNotes closes it
// before the file is removed at the end of a GEDCOM file's charts).  empty
// stays true while nothing has been written to stream.  The owner closes a
// stream still open unchecked when it goes (a run that ended early).
struct ChartNotes {
  Stream* stream = nullptr;
  bool empty = false;

  ChartNotes() = default;
  ChartNotes(const ChartNotes&) = delete;
  ChartNotes& operator=(const ChartNotes&) = delete;
  ~ChartNotes();
};

// The notes file of the chart being made, created empty for it; the run
// ends when it cannot be.  endChartNotes checks that it was written
// completely; closeChartNotes closes it before it is removed.
Stream* beginChartNotes(ChartNotes& notes);
void endChartNotes(Stream* notes);
void closeChartNotes(ChartNotes& notes);
void addPersonNotes(int slotIndex, int32_t rin, Stream* notes);
// The notes pages of chart chartNumber.
void printNotesPages(const ChartNotes& notes, Stream* report, const RunContext& run,
                     int chartNumber);
