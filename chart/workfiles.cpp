// The two chart work files.  Both live in the current directory for the
// charts of one GEDCOM file.  Their messages go to standard output.
//
// From its creation to its removal each file is held open, so that the
// charts do not open and close it at every access, and the file is at
// every moment what it would be if each access opened and closed it:
// "rin_file.$$$" is read and written through a shared memory map of it
// (its size never changes); "contfile.$$$" is kept in memory as well, and
// every record appended goes to the file at once.  A file that was not
// created by this process (or was removed) is opened and closed again at
// every access.
//
// "rin_file.$$$", binary, one ChartPositionRecord per RIN 0..rinMax, the
// record of RIN k at byte 4*k, all bytes zero when created:
//
//   offset 0  int16  chart     chart the person was most recently placed on
//   offset 2  uint8  position  0-based slot index on that chart
//   offset 3  uint8  placed    1 once filled
//
// "contfile.$$$", binary, the queue of continuation charts: record i
// (from 0) at byte 16*i, appended at the end and never changed or consumed:
//
//   offset  0  int32  personRin     number 1 of the new chart
//   offset  4  int32  spouseRin     that person's partner on the old chart
//   offset  8  int16  newChart      number of the new chart
//   offset 10  int16  fromPosition  the person's slot on the old chart
//   offset 12  int16  fromChart     number of the old chart
//   offset 14  int16  generation    generation value of the new chart
//
// All numbers are little-endian.  Records are addressed by 32-bit index,
// so the queue has no limit below 2^31 records.
#include "chart/workfiles.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gedcom/records.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/littleendian.h"
#include "platform/rawfile.h"
#include "platform/stream.h"

const char* const kPositionFileName = "rin_file.$$$";
const char* const kQueueFileName = "contfile.$$$";

namespace {

constexpr int kPositionRecordSize = 4;
constexpr int kContinuationRecordSize = 16;
constexpr int64_t kZeroRecordsPerWrite = 16384;  // 64 KB

[[noreturn]] void workFileFailure(const char* format, const char* name) {
  printf(format, name);
  endRun(255);
}

Stream* openOrFail(const char* name, const char* mode, const char* failureFormat) {
  Stream* s = streamOpenWorkFile(name, mode);
  if (!s) workFileFailure(failureFormat, name);
  return s;
}

// A work file made anew, held open for reading and writing: whatever
// stood at its name is removed, and it is on the clean-up list of a signal
// from before it exists.
int createOrFail(const char* name, const char* failureFormat) {
  addCleanupFile(name, false);
  int fd = rawCreateForUpdate(name, kWorkFilePermissions);
  if (fd < 0) workFileFailure(failureFormat, name);
  return fd;
}

// Only RINs 0..rinMax have a record in the file.
bool hasPositionRecord(const WorkFiles& files, int32_t rin) {
  return rin >= 0 && rin <= files.rinMax;
}

void writeOrFail(Stream* s, const unsigned char* bytes, size_t n) {
  if (!streamWrite(s, bytes, n)) writeFailure(streamName(s));
}

void encodePosition(const ChartPositionRecord& rec, unsigned char* bytes) {
  putLE16(bytes, rec.chart);
  bytes[2] = rec.position;
  bytes[3] = rec.placed;
}

ChartPositionRecord decodePosition(const unsigned char* bytes) {
  return ChartPositionRecord{getLE16(bytes), bytes[2], bytes[3]};
}

void encodeContinuation(const ContinuationRecord& rec, unsigned char* bytes) {
  putLE32(bytes, rec.personRin);
  putLE32(bytes + 4, rec.spouseRin);
  putLE16(bytes + 8, rec.newChart);
  putLE16(bytes + 10, rec.fromPosition);
  putLE16(bytes + 12, rec.fromChart);
  putLE16(bytes + 14, rec.generation);
}

ContinuationRecord decodeContinuation(const unsigned char* bytes) {
  return ContinuationRecord{getLE32(bytes),      getLE32(bytes + 4),  getLE16(bytes + 8),
                            getLE16(bytes + 10), getLE16(bytes + 12), getLE16(bytes + 14)};
}

void unmapPositionFile(WorkFiles& files) {
  rawUnmap(files.positionMap, files.positionSize);
  rawClose(files.positionFd);
  files.positionFd = -1;
  files.positionMap = nullptr;
  files.positionSize = 0;
}

void releaseQueue(WorkFiles& files) {
  rawClose(files.queueFd);
  files.queueFd = -1;
  files.queueHeld = false;
  files.queueBytes.clear();
}

void appendHeld(WorkFiles& files, const unsigned char* data, size_t n) {
  if (!rawWriteAt(files.queueFd, data, n, static_cast<int64_t>(files.queueBytes.size()))) {
    writeFailure(kQueueFileName);
  }
  files.queueBytes.insert(files.queueBytes.end(), data, data + n);
}

}  // namespace

WorkFiles::~WorkFiles() {
  unmapPositionFile(*this);
  releaseQueue(*this);
}

void createPositionFile(WorkFiles& files, int32_t rinMax) {
  unmapPositionFile(files);
  files.rinMax = rinMax;
  files.positionFd = createOrFail(kPositionFileName, "Unable to add to tmp file %s\n");
  files.positionSize = static_cast<size_t>(int64_t{rinMax} + 1) * kPositionRecordSize;
  // The zero records go out a block of them at a time, the block no larger
  // than the file needs.
  unsigned char zero[kPositionRecordSize];
  encodePosition(ChartPositionRecord{0, 0, 0}, zero);
  const int64_t records = int64_t{rinMax} + 1;
  std::vector<unsigned char> block(
      static_cast<size_t>(std::min(records, kZeroRecordsPerWrite)) * kPositionRecordSize);
  for (size_t at = 0; at < block.size(); at += sizeof zero) memcpy(&block[at], zero, sizeof zero);
  for (int64_t done = 0; done < records; done += kZeroRecordsPerWrite) {
    const size_t bytes =
        static_cast<size_t>(std::min(records - done, kZeroRecordsPerWrite)) * kPositionRecordSize;
    if (!rawWriteAt(files.positionFd, block.data(), bytes, done * kPositionRecordSize)) {
      writeFailure(kPositionFileName);
    }
  }
  files.positionMap = rawMapShared(files.positionFd, files.positionSize);
  // Without a map the file is opened at every access.
  if (!files.positionMap) unmapPositionFile(files);
}

// A RIN without a record in the file (negative, or above rinMax: only a
// start RIN from the command line can be) reads as the zero record, never
// placed.
int readPosition(const WorkFiles& files, ChartPositionRecord& out, int32_t rin) {
  if (!hasPositionRecord(files, rin)) {
    out = ChartPositionRecord{0, 0, 0};
    return 1;
  }
  size_t offset = static_cast<size_t>(rin) * kPositionRecordSize;
  if (files.positionMap) {
    out = decodePosition(files.positionMap + offset);
    return 1;
  }
  Stream* s = openOrFail(kPositionFileName, "rb", "Unable to open tmp file %s\n");
  if (!streamSeek(s, static_cast<int64_t>(offset), SEEK_SET)) {
    printf("Seek error on %s, rin # %d\n", kPositionFileName, rin);
    streamClose(s);
    return 0;
  }
  unsigned char bytes[kPositionRecordSize];
  size_t got = streamRead(s, bytes, sizeof bytes);
  streamClose(s);
  out = got == sizeof bytes ? decodePosition(bytes) : ChartPositionRecord{0, 0, 0};
  return 1;
}

// A RIN without a record is not written: the file keeps its size.
int writePosition(WorkFiles& files, const ChartPositionRecord& rec, int32_t rin) {
  if (!hasPositionRecord(files, rin)) return 0;
  unsigned char bytes[kPositionRecordSize];
  encodePosition(rec, bytes);
  size_t offset = static_cast<size_t>(rin) * kPositionRecordSize;
  if (files.positionMap) {
    memcpy(files.positionMap + offset, bytes, sizeof bytes);
    return 1;
  }
  Stream* s = openOrFail(kPositionFileName, "r+b", "Unable to open tmp file %s\n");
  if (!streamSeek(s, static_cast<int64_t>(offset), SEEK_SET)) {
    streamClose(s);
    return 0;
  }
  writeOrFail(s, bytes, sizeof bytes);
  closeWritten(s);
  return 1;
}

void removePositionFile(WorkFiles& files) {
  unmapPositionFile(files);
  removeListedFile(kPositionFileName);
}

void createContinuationQueue(WorkFiles& files) {
  files.queuedCount = 0;
  releaseQueue(files);
  files.queueFd = createOrFail(kQueueFileName, "Unable to open tmp file %s\n");
  files.queueHeld = true;
}

void appendContinuation(WorkFiles& files, const ContinuationRecord& rec) {
  ++files.queuedCount;
  unsigned char bytes[kContinuationRecordSize];
  encodeContinuation(rec, bytes);
  if (files.queueHeld) {
    appendHeld(files, bytes, sizeof bytes);
    // The held bytes are the file's: every record appended since the queue
    // was created, in order.
    assert(files.queueBytes.size() ==
           static_cast<size_t>(files.queuedCount) * kContinuationRecordSize);
    return;
  }
  Stream* s = openOrFail(kQueueFileName, "ab", "Unable to add to tmp file %s\n");
  writeOrFail(s, bytes, sizeof bytes);
  closeWritten(s);
}

int readContinuation(const WorkFiles& files, ContinuationRecord& out, int32_t index) {
  if (index < 0 || index > files.queuedCount - 1) return 0;
  size_t offset = static_cast<size_t>(index) * kContinuationRecordSize;
  if (files.queueHeld) {
    if (offset + kContinuationRecordSize > files.queueBytes.size()) return 0;
    out = decodeContinuation(files.queueBytes.data() + offset);
    return 1;
  }
  Stream* s = openOrFail(kQueueFileName, "rb", "Unable read chart continuation file %s\n");
  if (!streamSeek(s, static_cast<int64_t>(offset), SEEK_SET)) {
    streamClose(s);
    return 0;
  }
  unsigned char bytes[kContinuationRecordSize];
  size_t got = streamRead(s, bytes, sizeof bytes);
  streamClose(s);
  if (got != sizeof bytes) return 0;  // the file lost records: end of the queue
  out = decodeContinuation(bytes);
  return 1;
}

void removeContinuationQueue(WorkFiles& files) {
  releaseQueue(files);
  removeListedFile(kQueueFileName);
}
