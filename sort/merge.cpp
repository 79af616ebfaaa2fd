// The merge passes: run files 0 .. n are merged two at a time, in the order
// of their numbers, each merged file taking the next free number (runs 0 to
// 4: 0+1 -> 5, 2+3 -> 6, 4+5 -> 7, 6+7 -> 8), until one is left; that one is
// copied to the output.  Every run file is deleted once it has been read.
// Memory is the two one-record buffers readBuf1 and readBuf2.
//
// Up to kMaxMergeWays runs are merged in one pass instead, straight into
// the output, with the order the pairwise merges give: a merge of two
// files puts equal records of its first file first, so the output is the
// records ordered by the comparison, equal ones by the place of their run
// among the leaves of the tree of pairwise merges (left before right), and
// within a run as they stand.  The files read and the records written are
// the same; no merged file is written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/cleanup.h"
#include "platform/files.h"
#include "sort/fsort.h"
#include "sort/tempdir.h"

namespace {

Stream* openSortFile(const std::string& name, const char* mode) {
  Stream* s = streamOpen(name, mode);
  if (!s) sortOpenFailure(name);
  return s;
}

// The output is made anew, as a work file: whatever stood at its name is
// removed first, and it is removed at a signal until its owner drops it.
Stream* openOutput(const SortSpec& spec) {
  if (spec.outputName[0] == '\0') return streamStdout();
  addCleanupFile(spec.outputName, false);
  Stream* s = streamCreateWorkFile(spec.outputName, "w", kWorkFilePermissions);
  if (!s) sortOpenFailure(spec.outputName);
  return s;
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

constexpr int kMaxMergeWays = 16;

// The place of every run among the leaves of the tree of pairwise merges,
// left to right: rank[run].
std::vector<int> leafRanks(int runs) {
  std::vector<std::pair<int, int>> merged(runs, {-1, -1});  // node: its two inputs
  int first = 0;
  int next = runs;
  for (; first + 1 < next; first += 2, ++next) merged.emplace_back(first, first + 1);
  std::vector<int> rank(runs);
  int placed = 0;
  std::vector<int> stack{first};
  while (!stack.empty()) {
    int node = stack.back();
    stack.pop_back();
    if (node < runs) {
      rank[node] = placed++;
    } else {
      stack.push_back(merged[node].second);
      stack.push_back(merged[node].first);
    }
  }
  return rank;
}

// The runs merged in one pass into the output, as mergeTwo and
// copyRecords would leave them (the unique rule applies to the records in
// their final order).
void mergeAll(const SortSpec& spec, Stream* out) {
  const int runs = runsWritten;
  const std::vector<int> rank = leafRanks(runs);
  std::vector<Stream*> in(runs);
  std::vector<std::vector<char>> record(runs, std::vector<char>(spec.maxRecordLength + 1));
  for (int run = 0; run < runs; ++run) in[run] = openSortFile(runFileName(run), "r");
  // A heap of the runs that still have a record, the smallest on top.
  auto after = [&](int a, int b) {
    int c = spec.compare(record[a].data(), record[b].data());
    return c != 0 ? c > 0 : rank[a] > rank[b];
  };
  std::vector<int> heap;
  for (int run = 0; run < runs; ++run) {
    if (spec.readRecord(in[run], record[run].data(), spec.maxRecordLength) != 0) {
      heap.push_back(run);
    }
  }
  std::make_heap(heap.begin(), heap.end(), after);
  std::vector<char> previous(spec.maxRecordLength + 1);
  bool first = true;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    int run = heap.back();
    const char* current = record[run].data();
    if (!spec.unique || first || spec.compareDuplicates(current, previous.data()) != 0) {
      spec.writeRecord(out, current);
    }
    if (spec.unique) std::copy(record[run].begin(), record[run].end(), previous.begin());
    first = false;
    if (spec.readRecord(in[run], record[run].data(), spec.maxRecordLength) != 0) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
  for (int run = 0; run < runs; ++run) {
    streamClose(in[run]);
    removeRunFile(runFileName(run));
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
  if (runsWritten <= kMaxMergeWays) {
    Stream* out = openOutput(spec);
    mergeAll(spec, out);
    closeSortFile(out);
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
