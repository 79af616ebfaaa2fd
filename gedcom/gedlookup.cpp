// Lookups in the record index of one GEDCOM file: by cross-reference name
// through the bucket table and the chains of ".gdi", by RIN through ".gdr"
// and by MRIN through ".gdm" (formats in indexformat.h).
//
// The index files may be damaged or come from another GEDCOM file of the
// same base name.  Lookups never read outside ".gdi": a bucket or chain
// link that does not name an entry of the file, or a chain longer than the
// file's entries (it loops), ends the run as a read error.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/indexformat.h"
#include "platform/endrun.h"
#include "platform/files.h"

Stream* gedcomStream = nullptr;

namespace {

Stream* gdiIn = nullptr;
Stream* gdrIn = nullptr;
Stream* gdmIn = nullptr;
int64_t gdiEntries = 0;  // whole entries in ".gdi" behind the header
HashTagEntry lastEntry;  // the entry findTag found last

Stream* openOrEnd(const std::string& name, const char* mode, const char* message) {
  Stream* s = streamOpen(name, mode);
  if (!s) {
    printf(message, name.c_str());
    endRun(255);
  }
  return s;
}

int64_t sizeOrEnd(const std::string& name) {
  FileStatus status;
  if (!fileStatus(name, status)) {
    printf("Unable to stat %s\n to read", name.c_str());
    endRun(255);
  }
  return status.size;
}

int32_t recordCount(int64_t fileSize) {
  int64_t count = fileSize / kRinRecordSize;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

[[noreturn]] void damagedIndex() {
  printf("Error reading index file %s\n", gdiFileName.c_str());
  endRun(255);
}

bool isEntryPosition(int64_t position) {
  return position >= kIndexHeaderSize && (position - kIndexHeaderSize) % kEntrySize == 0 &&
         (position - kIndexHeaderSize) / kEntrySize < gdiEntries;
}

int recordOffset(Stream* in, int32_t number, int32_t count, const char* message,
                 const std::string& name, int32_t& offset) {
  if (number < 1 || number > count) return 0;
  unsigned char bytes[kRinRecordSize];
  if (!streamSeek(in, int64_t{kRinRecordSize} * (number - 1), SEEK_SET) ||
      streamRead(in, bytes, sizeof bytes) != sizeof bytes) {
    printf(message, name.c_str());
    return 0;
  }
  offset = decodeRinOffset(bytes);
  return 1;
}

}  // namespace

int openIndex(const std::string& gedcomPath) {
  gdiFileName = indexFileName(gedcomPath, ".gdi");
  gdiIn = openOrEnd(gdiFileName, "rb", "Unable to open %s\n to read");
  int64_t gdiSize = sizeOrEnd(gdiFileName);
  gdrIn = openOrEnd(gdrFileName, "rb", "Unable to open %s to read\n");
  rinCount = recordCount(sizeOrEnd(gdrFileName));
  gdmIn = openOrEnd(gdmFileName, "rb", "Unable to open %s to read\n");
  max_mrin = recordCount(sizeOrEnd(gdmFileName));
  gedcomStream = openGedcom(gedcomPath);
  if (!gedcomStream) {
    printf("Unable to open %s to read\n", gedcomPath.c_str());
    endRun(255);
  }
  for (int half = 0; half < 2; ++half) {
    if (streamRead(gdiIn, bucketHalf(half), kHalfBucketBytes) != kHalfBucketBytes) {
      damagedIndex();
    }
  }
  gdiEntries = (gdiSize - kIndexHeaderSize) / kEntrySize;
  return 1;
}

int findTag(const std::string& name, int32_t& offset) {
  std::string key = indexName(name);
  int32_t first = getBucket(bucketOf(key));
  if (first == 0) return 0;
  int64_t position = entryPosition(first);
  for (int64_t visited = 0;; ++visited) {
    if (visited == gdiEntries || !isEntryPosition(position)) damagedIndex();
    unsigned char bytes[kEntrySize];
    if (!streamSeek(gdiIn, position, SEEK_SET) ||
        streamRead(gdiIn, bytes, sizeof bytes) != sizeof bytes) {
      printf("Unable to read hashTagRecord record from %s\n", gdiFileName.c_str());
      endRun(255);
    }
    lastEntry = decodeEntry(bytes);
    if (lastEntry.name == key) {
      offset = lastEntry.offset;
      return 1;
    }
    if (lastEntry.next == 0) return 0;
    position = lastEntry.next;
  }
}

int32_t recordNumberOf(const std::string& name) {
  int32_t offset;
  return findTag(name, offset) ? lastEntry.number : 0;
}

// The number field alone does not tell an individual from a family: the
// number names a record of the kind asked for only when that kind's table
// gives the entry's own offset for it.
int32_t numberOfKind(const std::string& name, int (*offsetOf)(int32_t, int32_t&)) {
  int32_t entryOffset;
  int32_t tableOffset;
  if (!findTag(name, entryOffset)) return 0;
  int32_t number = lastEntry.number;
  return offsetOf(number, tableOffset) && tableOffset == entryOffset ? number : 0;
}

int32_t rinOf(const std::string& name) { return numberOfKind(name, rinOffset); }
int32_t mrinOf(const std::string& name) { return numberOfKind(name, mrinOffset); }

int rinOffset(int32_t rin, int32_t& offset) {
  return recordOffset(gdrIn, rin, rinCount, "Unable to read to rin file %s\n", gdrFileName,
                      offset);
}

int mrinOffset(int32_t mrin, int32_t& offset) {
  return recordOffset(gdmIn, mrin, max_mrin, "Unable to read to mrin file %s\n", gdmFileName,
                      offset);
}

void closeIndex(bool deleteFiles) {
  for (Stream** s : {&gdiIn, &gdrIn, &gdmIn, &gedcomStream}) {
    streamClose(*s);
    *s = nullptr;
  }
  if (deleteFiles) {
    removeFile(gdiFileName);
    removeFile(gdrFileName);
    removeFile(gdmFileName);
  }
}
