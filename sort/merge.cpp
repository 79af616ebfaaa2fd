// The merge passes: the sorted run files 0 .. n are merged into the output
// through a heap over them, and every run file is deleted once it has been
// read.  Runs the sort pass held in memory (at most kMaxMergeWays) are
// merged the same way, from memory.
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
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/cleanup.h"
#include "platform/files.h"
#include "sort/fsort.h"
#include "sort/sortkeys.h"
#include "sort/tempdir.h"

namespace {

Stream* openSortFile(const std::string& name, const char* mode) {
  Stream* s = streamOpen(name, mode);
  if (!s) sortOpenFailure(name);
  return s;
}

}  // namespace

Stream* openSortOutput(const SortSpec& spec) {
  if (spec.outputName[0] == '\0') return streamStdout();
  addCleanupFile(spec.outputName, false);
  // Written behind: the sort goes on while the system takes the bytes.
  Stream* s = streamCreateWorkFile(spec.outputName, "w", kWorkFilePermissions, true);
  if (!s) sortOpenFailure(spec.outputName);
  return s;
}

namespace {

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

// One input of a merge: a run file, or a run held in memory that gives its
// records back as its file would.  A file gives back what writeRecord wrote
// and readRecord reads: a record of maxRecordLength - 1 bytes fills the
// read without its line feed, which then arrives as an empty record of its
// own; a held run gives that empty record too.
struct MergeInput {
  Stream* file = nullptr;
  const HeldRun* held = nullptr;
  size_t next = 0;           // of held->records
  bool lineFeedDue = false;  // the held record before filled a read
  char* buffer = nullptr;    // file: the record as read
  RunRecord current{};
};

constexpr size_t kOutputPiece = 64 * 1024;

// Moves input to its next record; false at its end.
bool advance(const SortSpec& spec, KeyForm form, MergeInput& input) {
  if (input.held) {
    if (input.lineFeedDue) {
      input.lineFeedDue = false;
      input.current = keyedRecord(form, "", 0);
      return true;
    }
    if (input.next == input.held->records.size()) return false;
    input.current = input.held->records[input.next++];
    input.lineFeedDue = input.current.length + 1 == spec.maxRecordLength;
    return true;
  }
  if (spec.readRecord(input.file, input.buffer, spec.maxRecordLength) == 0) return false;
  input.current = keyedRecord(form, input.buffer, static_cast<uint32_t>(strlen(input.buffer)));
  return true;
}

// Merges the inputs (equal records from the earlier of them first) into
// out; with unique set a record equal to the one before it is dropped.
void mergeInputs(const SortSpec& spec, std::vector<MergeInput>& inputs, Stream* out, bool unique) {
  const KeyForm form = keyFormOf(spec.compare);
  const int ways = static_cast<int>(inputs.size());
  // A heap of the inputs that still have a record, the smallest on top.
  auto after = [&](int a, int b) {
    int c = compareRunRecords(form, spec.compare, inputs[a].current, inputs[b].current);
    return c != 0 ? c > 0 : a > b;
  };
  std::vector<int> heap;
  for (int i = 0; i < ways; ++i) {
    if (advance(spec, form, inputs[i])) heap.push_back(i);
  }
  std::make_heap(heap.begin(), heap.end(), after);
  // Restores the heap after its top changed (one pass down, where a pop
  // and a push would take two).
  auto topChanged = [&] {
    const size_t size = heap.size();
    for (size_t at = 0;;) {
      size_t child = 2 * at + 1;
      if (child >= size) return;
      if (child + 1 < size && after(heap[child], heap[child + 1])) ++child;
      if (!after(heap[at], heap[child])) return;
      std::swap(heap[at], heap[child]);
      at = child;
    }
  };
  // The record before.
  std::vector<char> previousText(spec.maxRecordLength + size_t{1});
  RunRecord previous{};
  // The default writeRecord writes a record and a line feed: gathered
  // into pieces of kOutputPiece bytes, the same bytes go out in few writes.
  const bool gathered = spec.writeRecord == writeTextLine;
  std::string piece;
  bool first = true;
  while (!heap.empty()) {
    int i = heap.front();
    const RunRecord& record = inputs[i].current;
    const char* current = record.record;
    if (!unique || first || !repeatsRecord(form, spec.compareDuplicates, record, previous)) {
      if (gathered) {
        piece.append(current, record.length);
        piece += '\n';
        if (piece.size() >= kOutputPiece) {
          streamPuts(out, piece);
          piece.clear();
        }
      } else {
        spec.writeRecord(out, current);
      }
    }
    if (unique) {
      previous = record;
      if (inputs[i].file) {  // its next read overwrites the record
        memcpy(previousText.data(), current, record.length + 1);
        previous.record = previousText.data();
      }
    }
    first = false;
    if (!advance(spec, form, inputs[i])) {
      heap.front() = heap.back();
      heap.pop_back();
    }
    topChanged();
  }
  streamPuts(out, piece);
}

// Merges the run files runs into out and deletes them.
void mergeRuns(NameSort& sort, const std::vector<int>& runs, Stream* out, bool unique) {
  const SortSpec& spec = sort.spec;
  const size_t ways = runs.size();
  const size_t room = spec.maxRecordLength + size_t{1};
  std::vector<char> buffers(ways * room);
  std::vector<MergeInput> inputs(ways);
  for (size_t i = 0; i < ways; ++i) {
    inputs[i].file = openSortFile(runFileName(sort.directory, runs[i]), "r");
    inputs[i].buffer = buffers.data() + i * room;
  }
  mergeInputs(spec, inputs, out, unique);
  for (size_t i = 0; i < ways; ++i) {
    streamClose(inputs[i].file);
    removeRunFile(runFileName(sort.directory, runs[i]));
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

int mergePasses(NameSort& sort) {
  const SortSpec& spec = sort.spec;
  // An input without records gave no run: the output is empty.
  if (sort.runsWritten == 0) {
    closeSortFile(openSortOutput(spec));
    return 0;
  }
  std::vector<int> runs = leafOrder(sort.runsWritten);
  if (!sort.heldRuns.empty()) {
    assert(sort.sortThreads.empty());  // every held run is sorted
    std::vector<MergeInput> inputs(runs.size());
    for (size_t i = 0; i < runs.size(); ++i) inputs[i].held = &sort.heldRuns[runs[i]];
    Stream* out = openSortOutput(spec);
    mergeInputs(spec, inputs, out, spec.unique);
    closeSortFile(out);
    sort.heldRuns.clear();
    return 0;
  }
  int next = sort.runsWritten;
  while (runs.size() > kMaxMergeWays) {
    std::vector<int> merged;
    for (size_t from = 0; from < runs.size(); from += kMaxMergeWays) {
      std::vector<int> group(runs.begin() + from,
                             runs.begin() + std::min(from + kMaxMergeWays, runs.size()));
      Stream* out = openSortFile(runFileName(sort.directory, next), "w");
      mergeRuns(sort, group, out, false);
      closeSortFile(out);
      merged.push_back(next++);
    }
    runs = std::move(merged);
  }
  Stream* out = openSortOutput(spec);
  mergeRuns(sort, runs, out, spec.unique);
  closeSortFile(out);
  return 0;
}
