// The merge passes: the sorted run files 0 .. n are merged into the output
// through a heap over them, and every run file is deleted once it has been
// read.
//
// The order is that of merging the runs two at a time, in the order of
// their numbers, each merged file taking the next free number (runs 0 to
// 4: 0+1 -> 5, 2+3 -> 6, 4+5 -> 7, 6+7 -> 8), where a merge of two files
// puts equal records of its first file first.  So the output is the
// records ordered by the comparison, equal ones by the place of their run
// among the leaves of that tree of pairwise merges (left before right),
// and within a run as they stand; the unique rule applies to the records
// in that final order.  The records written are the same as the pairwise
// merges would write; no merged file is needed for that.
//
// Every open run file holds up to 128 KB of read cache, so at most
// kMaxMergeWays runs are open at once (8 MB, and well within the usual
// limit of open files).  With more runs, consecutive groups of that many
// (in leaf order) are merged first into run files of the next free
// numbers, which keeps the order; a further level is needed only past
// kMaxMergeWays^2 runs.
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

constexpr size_t kMaxMergeWays = 64;

// The runs in the order of their places among the leaves of the tree of
// pairwise merges, left to right.
std::vector<int> leafOrder(int runs) {
  std::vector<std::pair<int, int>> merged(runs, {-1, -1});  // node: its two inputs
  int first = 0;
  int next = runs;
  for (; first + 1 < next; first += 2, ++next) merged.emplace_back(first, first + 1);
  std::vector<int> order;
  std::vector<int> stack{first};
  while (!stack.empty()) {
    int node = stack.back();
    stack.pop_back();
    if (node < runs) {
      order.push_back(node);
    } else {
      stack.push_back(merged[node].second);
      stack.push_back(merged[node].first);
    }
  }
  return order;
}

// Merges the run files runs (equal records from the earlier of them first)
// into out and deletes them; with unique set a record equal to the one
// written before is dropped.
void mergeRuns(const SortSpec& spec, const std::vector<int>& runs, Stream* out, bool unique) {
  const int ways = static_cast<int>(runs.size());
  const size_t room = spec.maxRecordLength + size_t{1};
  std::vector<Stream*> in(ways);
  std::vector<char> records(ways * room);
  auto record = [&](int i) { return records.data() + i * room; };
  for (int i = 0; i < ways; ++i) in[i] = openSortFile(runFileName(runs[i]), "r");
  // A heap of the inputs that still have a record, the smallest on top.
  auto after = [&](int a, int b) {
    int c = spec.compare(record(a), record(b));
    return c != 0 ? c > 0 : a > b;
  };
  std::vector<int> heap;
  for (int i = 0; i < ways; ++i) {
    if (spec.readRecord(in[i], record(i), spec.maxRecordLength) != 0) heap.push_back(i);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  std::vector<char> previous(room);
  bool first = true;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), after);
    int i = heap.back();
    const char* current = record(i);
    if (!unique || first || spec.compareDuplicates(current, previous.data()) != 0) {
      spec.writeRecord(out, current);
    }
    if (unique) std::copy(current, current + room, previous.begin());
    first = false;
    if (spec.readRecord(in[i], record(i), spec.maxRecordLength) != 0) {
      std::push_heap(heap.begin(), heap.end(), after);
    } else {
      heap.pop_back();
    }
  }
  for (int i = 0; i < ways; ++i) {
    streamClose(in[i]);
    removeRunFile(runFileName(runs[i]));
  }
}

}  // namespace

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
  std::vector<int> runs = leafOrder(runsWritten);
  int next = runsWritten;
  while (runs.size() > kMaxMergeWays) {
    std::vector<int> merged;
    for (size_t from = 0; from < runs.size(); from += kMaxMergeWays) {
      std::vector<int> group(runs.begin() + from,
                             runs.begin() + std::min(from + kMaxMergeWays, runs.size()));
      Stream* out = openSortFile(runFileName(next), "w");
      mergeRuns(spec, group, out, false);
      closeSortFile(out);
      merged.push_back(next++);
    }
    runs = std::move(merged);
  }
  Stream* out = openOutput(spec);
  mergeRuns(spec, runs, out, spec.unique);
  closeSortFile(out);
  return 0;
}
