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
int32_t queuedCount = 0;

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

// A work file made anew: whatever stood at its name is removed first, and
// it is on the clean-up list of a signal from before it exists.
Stream* createOrFail(const char* name, const char* failureFormat) {
  addCleanupFile(name, false);
  Stream* s = streamCreateWorkFile(name, "wb", kWorkFilePermissions);
  if (!s) workFileFailure(failureFormat, name);
  return s;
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

// "rin_file.$$$" between its creation and its removal.
struct MappedFile {
  int fd = -1;
  unsigned char* map = nullptr;
  size_t size = 0;
  int32_t rinMax = -1;  // the file holds RINs 0..rinMax
};
MappedFile positionFile;

// Only RINs 0..rinMax have a record in the file.
bool hasPositionRecord(int32_t rin) { return rin >= 0 && rin <= positionFile.rinMax; }

void unmapPositionFile() {
  rawUnmap(positionFile.map, positionFile.size);
  rawClose(positionFile.fd);
  positionFile = MappedFile{-1, nullptr, 0, positionFile.rinMax};
}

// "contfile.$$$" between its creation and its removal.
struct HeldQueue {
  bool held = false;
  int fd = -1;  // opened at the first append
  std::vector<unsigned char> bytes;
};
HeldQueue queueFile;

void releaseQueue() {
  rawClose(queueFile.fd);
  queueFile = HeldQueue{};
}

void appendHeld(const unsigned char* data, size_t n) {
  if (queueFile.fd < 0) {
    queueFile.fd = rawOpenForUpdate(kQueueFileName);
    if (queueFile.fd < 0) workFileFailure("Unable to add to tmp file %s\n", kQueueFileName);
  }
  if (!rawWriteAt(queueFile.fd, data, n, static_cast<int64_t>(queueFile.bytes.size()))) {
    writeFailure(kQueueFileName);
  }
  queueFile.bytes.insert(queueFile.bytes.end(), data, data + n);
}

}  // namespace

void createPositionFile(int32_t rinMax) {
  Stream* s = createOrFail(kPositionFileName, "Unable to add to tmp file %s\n");
  // The zero records go out a block of them at a time.
  unsigned char zero[kPositionRecordSize];
  encodePosition(ChartPositionRecord{0, 0, 0}, zero);
  std::vector<unsigned char> block(kZeroRecordsPerWrite * kPositionRecordSize);
  for (size_t at = 0; at < block.size(); at += sizeof zero) memcpy(&block[at], zero, sizeof zero);
  for (int64_t left = int64_t{rinMax} + 1; left > 0; left -= kZeroRecordsPerWrite) {
    int64_t records = std::min(left, kZeroRecordsPerWrite);
    writeOrFail(s, block.data(), static_cast<size_t>(records) * kPositionRecordSize);
  }
  closeWritten(s);
  unmapPositionFile();
  // Without a map the file is opened at every access.
  positionFile.fd = rawOpenForUpdate(kPositionFileName);
  positionFile.size = static_cast<size_t>(int64_t{rinMax} + 1) * kPositionRecordSize;
  if (positionFile.fd >= 0) positionFile.map = rawMapShared(positionFile.fd, positionFile.size);
  if (!positionFile.map) unmapPositionFile();
  positionFile.rinMax = rinMax;
}

// A RIN without a record in the file (negative, or above rinMax: only a
// start RIN from the command line can be) reads as the zero record, never
// placed.
int readPosition(ChartPositionRecord& out, int32_t rin) {
  if (!hasPositionRecord(rin)) {
    out = ChartPositionRecord{0, 0, 0};
    return 1;
  }
  size_t offset = static_cast<size_t>(rin) * kPositionRecordSize;
  if (positionFile.map) {
    out = decodePosition(positionFile.map + offset);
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
int writePosition(const ChartPositionRecord& rec, int32_t rin) {
  if (!hasPositionRecord(rin)) return 0;
  unsigned char bytes[kPositionRecordSize];
  encodePosition(rec, bytes);
  size_t offset = static_cast<size_t>(rin) * kPositionRecordSize;
  if (positionFile.map) {
    memcpy(positionFile.map + offset, bytes, sizeof bytes);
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

void removePositionFile() {
  unmapPositionFile();
  removeListedFile(kPositionFileName);
}

void createContinuationQueue() {
  queuedCount = 0;
  closeWritten(createOrFail(kQueueFileName, "Unable to open tmp file %s\n"));
  releaseQueue();
  queueFile.held = true;
}

void appendContinuation(const ContinuationRecord& rec) {
  ++queuedCount;
  unsigned char bytes[kContinuationRecordSize];
  encodeContinuation(rec, bytes);
  if (queueFile.held) {
    appendHeld(bytes, sizeof bytes);
    return;
  }
  Stream* s = openOrFail(kQueueFileName, "ab", "Unable to add to tmp file %s\n");
  writeOrFail(s, bytes, sizeof bytes);
  closeWritten(s);
}

int readContinuation(ContinuationRecord& out, int32_t index) {
  if (index < 0 || index > queuedCount - 1) return 0;
  size_t offset = static_cast<size_t>(index) * kContinuationRecordSize;
  if (queueFile.held) {
    if (offset + kContinuationRecordSize > queueFile.bytes.size()) return 0;
    out = decodeContinuation(queueFile.bytes.data() + offset);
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

void removeContinuationQueue() {
  releaseQueue();
  removeListedFile(kQueueFileName);
}

void resetWorkFilesForNextRun() {
  unmapPositionFile();
  releaseQueue();
  queuedCount = 0;
}
