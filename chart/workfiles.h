// The two chart work files of one GEDCOM file: "rin_file.$$$" (where every
// person was placed) and "contfile.$$$" (the queue of continuation charts).
// Their byte layouts are described in workfiles.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern const char* const kPositionFileName;  // "rin_file.$$$"
extern const char* const kQueueFileName;     // "contfile.$$$"

// "rin_file.$$$": record of RIN k at byte 4*k, all little-endian.
struct ChartPositionRecord {
  int16_t chart;     // chart the person was most recently placed on
  uint8_t position;  // 0-based slot index on that chart
  uint8_t placed;    // 1 once filled
};

// "contfile.$$$": record i at byte 16*i, all little-endian.
struct ContinuationRecord {
  int32_t personRin;
  int32_t spouseRin;
  int16_t newChart;
  int16_t fromPosition;
  int16_t fromChart;
  int16_t generation;
};

// The two files held open between their creation and their removal (see
// workfiles.cpp).  The owner lets go of what it holds when it goes; the
// files themselves stay where a run that ended early leaves them.
struct WorkFiles {
  // "rin_file.$$$", mapped shared (no map: opened at every access).
  int positionFd = -1;
  unsigned char* positionMap = nullptr;
  size_t positionSize = 0;
  // "contfile.$$$": its records in memory once created here.
  bool queueHeld = false;
  int queueFd = -1;  // held open from its creation
  std::vector<unsigned char> queueBytes;
  int32_t queuedCount = 0;  // records appended since the queue was created
  int32_t rinMax = -1;      // the position file holds RINs 0..rinMax

  WorkFiles() = default;
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;
  ~WorkFiles();
};

// Holds the records of RINs 0..rinMax (the index's rin_max).
void createPositionFile(WorkFiles& files, int32_t rinMax);
// A RIN without a record (negative or above rinMax) reads as the zero record.
int readPosition(const WorkFiles& files, ChartPositionRecord& out, int32_t rin);
// A RIN without a record is not written; the result is then 0.
int writePosition(WorkFiles& files, const ChartPositionRecord& rec, int32_t rin);
void removePositionFile(WorkFiles& files);

void createContinuationQueue(WorkFiles& files);
void appendContinuation(WorkFiles& files, const ContinuationRecord& rec);
// 1 with record number index in out; 0 past the end of the queue.
int readContinuation(const WorkFiles& files, ContinuationRecord& out, int32_t index);
void removeContinuationQueue(WorkFiles& files);

