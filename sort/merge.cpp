// The merge passes: run files 0 .. n are merged two at a time, in the order
// of their numbers, each merged file taking the next free number (runs 0 to
// 4: 0+1 -> 5, 2+3 -> 6, 4+5 -> 7, 6+7 -> 8), until one is left; that one is
// copied to the output.  Every run file is deleted once it has been read.
// Memory is the two one-record buffers readBuf1 and readBuf2.
#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/files.h"
#include "sort/fsort.h"
#include "sort/tempdir.h"

namespace {

Stream* openSortFile(const std::string& name, const char* mode) {
  Stream* s = streamOpen(name, mode);
  if (!s) sortOpenFailure(name);
  return s;
}

Stream* openOutput(const SortSpec& spec) {
  if (spec.outputName[0] == '\0') return streamStdout();
  return openSortFile(spec.outputName, "w");
}

// With unique set the records are read alternately into the two buffers,
// so the other one holds the record before, and only a record that differs
// from it is written.
void copyRecords(const SortSpec& spec, Stream* from, Stream* to) {
  char* record = readBuf1;
  char* previous = readBuf2;
  bool first = true;
  while (spec.readRecord(from, record, spec.maxRecordLength) != 0) {
    if (!spec.unique || first || spec.compareDuplicates(record, previous) != 0) {
      spec.writeRecord(to, record);
    }
    if (spec.unique) std::swap(record, previous);
    first = false;
  }
}

}  // namespace

int mergeTwo(const SortSpec& spec, const std::string& first, const std::string& second,
             const std::string& output) {
  Stream* a = openSortFile(first, "r");
  Stream* b = openSortFile(second, "r");
  Stream* out = openSortFile(output, "w");
  const int room = spec.maxRecordLength;
  bool haveA = spec.readRecord(a, readBuf1, room) != 0;
  bool haveB = spec.readRecord(b, readBuf2, room) != 0;
  while (haveA && haveB) {
    if (spec.compare(readBuf1, readBuf2) > 0) {
      spec.writeRecord(out, readBuf2);
      haveB = spec.readRecord(b, readBuf2, room) != 0;
    } else {
      spec.writeRecord(out, readBuf1);
      haveA = spec.readRecord(a, readBuf1, room) != 0;
    }
  }
  for (; haveA; haveA = spec.readRecord(a, readBuf1, room) != 0) spec.writeRecord(out, readBuf1);
  for (; haveB; haveB = spec.readRecord(b, readBuf2, room) != 0) spec.writeRecord(out, readBuf2);
  streamClose(a);
  streamClose(b);
  closeSortFile(out);
  return 0;
}

int removeRunFile(const std::string& name) {
  if (removeFile(name) == 0) return 0;
  int err = errno;
  fprintf(stderr, "Unable to delete %s\n", name.c_str());
  sortErrorLine(err);
  return err;
}

int mergePasses(const SortSpec& spec) {
  // An input without records gave no run: the output is empty.
  if (runsWritten == 0) {
    closeSortFile(openOutput(spec));
    return 0;
  }
  int first = 0;
  int next = runsWritten;
  while (first + 1 < next) {
    mergeTwo(spec, runFileName(first), runFileName(first + 1), runFileName(next));
    removeRunFile(runFileName(first));
    removeRunFile(runFileName(first + 1));
    first += 2;
    ++next;
  }
  std::string lastName = runFileName(first);
  Stream* last = openSortFile(lastName, "r");
  Stream* out = openOutput(spec);
  copyRecords(spec, last, out);
  streamClose(last);
  removeRunFile(lastName);
  closeSortFile(out);
  return 0;
}
