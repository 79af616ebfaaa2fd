// The two chart work files of one GEDCOM file: "rin_file.$$$" (where every
// person was placed) and "contfile.$$$" (the queue of continuation charts).
// Their byte layouts are described in workfiles.cpp.
#pragma once

#include <cstdint>

extern const char* const kPositionFileName;  // "rin_file.$$$"
extern const char* const kQueueFileName;     // "contfile.$$$"

// "rin_file.$$$": record of RIN k at byte 4*k, all little-endian.
struct ChartPositionRecord {
  int16_t chart;     // chart the person was most recently placed on
  uint8_t position;  // 0-based slot index on that chart
  uint8_t placed;    // 1 once filled
};
// Holds the records of RINs 0..rinMax (the index's rin_max).
void createPositionFile(int32_t rinMax);
// A RIN without a record (negative or above rinMax) reads as the zero record.
int readPosition(ChartPositionRecord& out, int32_t rin);
// A RIN without a record is not written; the result is then 0.
int writePosition(const ChartPositionRecord& rec, int32_t rin);
void removePositionFile();

// "contfile.$$$": record i at byte 16*i, all little-endian.
struct ContinuationRecord {
  int32_t personRin;
  int32_t spouseRin;
  int16_t newChart;
  int16_t fromPosition;
  int16_t fromChart;
  int16_t generation;
};
extern int32_t queuedCount;  // records appended since the queue was created
void createContinuationQueue();
void appendContinuation(const ContinuationRecord& rec);
// 1 with record number index in out; 0 past the end of the queue.
int readContinuation(ContinuationRecord& out, int32_t index);
void removeContinuationQueue();

// For running the program many times in one process: lets go of the held
// work files a run that ended early left behind.
void resetWorkFilesForNextRun();

