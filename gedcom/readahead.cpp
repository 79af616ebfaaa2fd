#include "gedcom/readahead.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "gedcom/gedhash.h"
#include "gedcom/recordindex.h"
#include "gedcom/indexformat.h"
#include "platform/cleanup.h"
#include "platform/workers.h"

namespace {

// Reading ahead pays once the run has asked for 1/kShareBeforeReadAhead of
// the records, and at least kMinReadsBeforeReadAhead: a run of a few
// charts in a large file reads few of its records (the 2,250 charts of a
// file of a million individuals ask for 1/76 of its records, the 778 of
// one of 100,000 for 1/28) and keeps reading them on request: workers
// would read all of the file beside it for little.  It pays sooner where
// the requests crowd into few chunks, as a file of ancestors numbered
// generation by generation gives them to charts made generation by
// generation: after kEarlyReads reads, when they fell into chunks
// kCrowdedReads and more each on average.  Scattered requests fall fewer
// into each (the first 1,024 of the files above into 52 and 42 chunks,
// those of a file of 65,535 ancestors into 5).
constexpr int64_t kShareBeforeReadAhead = 16;
constexpr int64_t kMinReadsBeforeReadAhead = 4096;
constexpr int64_t kEarlyReads = 1024;
constexpr int64_t kCrowdedReads = 64;

// The memory budget: at most kMaxRecords records (their ends take 4 bytes
// a record), and at most kMaxFormBytes of prepared forms (a
// chunk that would pass it is dropped, its records read on request).
constexpr int64_t kMaxRecords = int64_t{2} << 20;
constexpr size_t kMaxFormBytes = size_t{48} << 20;

constexpr int32_t kChunkRecords = 512;
// A thread's room for the forms of a chunk is kept up to this size (a
// chunk of 512 records of a few hundred bytes each fills some 100 KB).
constexpr size_t kMaxKeptRoom = size_t{4} << 20;
constexpr unsigned kMaxWorkers = 6;

// A run of consecutive record numbers of one kind, read by one thread.
// Its forms and ends are written by that thread only, and read by others
// only once the chunk is ready.
struct Chunk {
  enum State { kWaiting, kReading, kReady };
  RecordKind kind = RecordKind::kPerson;
  int32_t first = 0;  // record numbers first .. first + count - 1
  int32_t count = 0;
  std::atomic<State> state{kWaiting};
  std::string forms;
  // Per record: the end of its form in forms (its start is the end of the
  // one before); a record to be read on request has an empty form.  Empty
  // when the chunk was dropped.
  std::vector<uint32_t> ends;
};

// A thread's reader of the file, and the room its chunks' forms are made
// in (kept from chunk to chunk, so that a chunk's forms are copied once,
// into a string of their size).
struct ChunkReader {
  HeldLines lines;
  std::string forms;
};

}  // namespace

// The read-ahead of one open index: the choice of when it pays, then the
// chunks, the workers and their readers.  Its workers use only what it
// holds and the prepared index, which outlives it.
struct ReadAhead {
  // The chunks that requests read on request fell into, up to kEarlyReads
  // reads (both kinds: a family's chunk numbers follow the persons').
  std::vector<bool> chunksAsked;
  int64_t chunksAskedCount = 0;
  int64_t formsTaken = 0;  // preparedRecordsTaken

  bool started = false;
  PrepareContext context;
  PrepareRecord prepare[2] = {nullptr, nullptr};
  int32_t count[2] = {0, 0};  // records of each kind
  std::vector<Chunk> chunks;  // a kind's chunks in number order, persons first
  size_t firstFamilyChunk = 0;
  // The order in which the workers take chunks: the two kinds interleaved,
  // so that both are read from their first numbers on, as charts ask for
  // them.  A chunk that a request finds waiting the charting thread reads
  // itself.
  std::vector<size_t> order;
  std::atomic<size_t> nextInOrder{0};
  std::atomic<size_t> formBytes{0};
  std::atomic<bool> stopping{false};  // a chunk being read is left unfinished
  std::vector<ChunkReader> readers;  // a worker's reader at its number
  ChunkReader ownReader;             // the charting thread's
  WorkerGroup threads;              // joined before the readers and chunks go

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the workers (a chunk being read is left unfinished) and joins
  // them, then closes their readers.
  ~ReadAhead() {
    stopping = true;
    threads.join();
    for (ChunkReader& reader : readers) closeHeldLines(reader.lines);
    closeHeldLines(ownReader.lines);
  }
};

void IndexPartDeleter::operator()(ReadAhead* part) const { delete part; }

namespace {

ReadAhead& readAheadOf(RecordIndex& index) {
  if (!index.readAhead) index.readAhead.reset(new ReadAhead);
  return *index.readAhead;
}

// Drops what the chunk holds: its records are read on request.
void dropForms(Chunk& chunk) {
  chunk.forms = std::string();
  chunk.ends = std::vector<uint32_t>();
}

// Takes a waiting chunk for its reading; false when another thread has.
bool claim(Chunk& chunk) {
  Chunk::State waiting = Chunk::kWaiting;
  return chunk.state.compare_exchange_strong(waiting, Chunk::kReading);
}

// Reads a chunk that this thread claimed.
void readChunk(ReadAhead& ahead, Chunk& chunk, ChunkReader& reader) {
  // Only its claimer writes a chunk, and only until it is ready.
  assert(chunk.state.load() == Chunk::kReading);
  try {
    const bool person = chunk.kind == RecordKind::kPerson;
    const PrepareRecord prepare = ahead.prepare[static_cast<int>(chunk.kind)];
    std::string& forms = reader.forms;
    forms.clear();
    chunk.ends.reserve(static_cast<size_t>(chunk.count));
    for (int32_t number = chunk.first; number < chunk.first + chunk.count; ++number) {
      if (forms.size() > kMaxFormBytes || ahead.stopping.load(std::memory_order_relaxed)) {
        break;
      }
      size_t start = forms.size();
      GedcomOffset offset = 0;
      const RecordIndex& index = *ahead.context.index;
      bool known = person ? preparedRinOffset(index, number, offset)
                          : preparedMrinOffset(index, number, offset);
      if (!known || !prepare(ahead.context, reader.lines, offset, forms)) forms.resize(start);
      chunk.ends.push_back(static_cast<uint32_t>(forms.size()));
    }
    if (chunk.ends.size() < static_cast<size_t>(chunk.count)) {
      dropForms(chunk);
    } else {
      chunk.forms.assign(forms);
    }
    if (forms.capacity() > kMaxKeptRoom) forms = std::string();
  } catch (const std::bad_alloc&) {  // the chunk is dropped
    dropForms(chunk);
  }
  size_t held = ahead.formBytes.fetch_add(chunk.forms.size()) + chunk.forms.size();
  if (held > kMaxFormBytes) {
    ahead.formBytes.fetch_sub(chunk.forms.size());
    dropForms(chunk);
  }
  chunk.state.store(Chunk::kReady, std::memory_order_release);
}

// The next chunk for a worker, set to kReading; nullptr when every chunk
// is begun or the reading stops.
Chunk* claimChunk(ReadAhead& ahead) {
  while (!ahead.stopping) {
    size_t next = ahead.nextInOrder.fetch_add(1);
    if (next >= ahead.order.size()) break;
    Chunk& chunk = ahead.chunks[ahead.order[next]];
    if (claim(chunk)) return &chunk;
  }
  return nullptr;
}

void worker(ReadAhead& ahead, ChunkReader& reader) {
  while (Chunk* chunk = claimChunk(ahead)) readChunk(ahead, *chunk, reader);
}

}  // namespace

bool readAheadPays(RecordIndex& index, RecordKind kind, int32_t number, int64_t reads) {
  if (index.options.readAheadAfter >= 0) return reads == index.options.readAheadAfter;
  const int64_t records = int64_t{index.rinCount} + index.max_mrin;
  if (records > kMaxRecords) return false;
  if (reads <= kEarlyReads) {
    ReadAhead& ahead = readAheadOf(index);
    std::vector<bool>& chunksAsked = ahead.chunksAsked;
    int64_t& chunksAskedCount = ahead.chunksAskedCount;
    if (reads == 1) {
      chunksAsked.assign(static_cast<size_t>(records / kChunkRecords + 2), false);
      chunksAskedCount = 0;
    }
    int64_t chunk = (number - 1) / kChunkRecords;
    if (kind == RecordKind::kFamily) chunk += index.rinCount / kChunkRecords + 1;
    if (chunk >= 0 && static_cast<size_t>(chunk) < chunksAsked.size() && !chunksAsked[chunk]) {
      chunksAsked[chunk] = true;
      ++chunksAskedCount;
    }
    if (reads == kEarlyReads && reads >= kCrowdedReads * chunksAskedCount) return true;
  }
  return reads == std::max(kMinReadsBeforeReadAhead, records / kShareBeforeReadAhead);
}

void startReadAhead(RecordIndex& index, PrepareRecord preparePerson, PrepareRecord prepareFamily,
                    bool firstNameOnly) {
  if (!index.gedcom.stream || !lookupsPrepared(index) ||
      int64_t{index.rinCount} + index.max_mrin > kMaxRecords) {
    return;
  }
  ReadAhead& ahead = readAheadOf(index);
  if (ahead.started) return;
  ahead.started = true;
  ahead.context = PrepareContext{&index, firstNameOnly};
  ahead.prepare[0] = preparePerson;
  ahead.prepare[1] = prepareFamily;
  ahead.count[0] = index.rinCount;
  ahead.count[1] = index.max_mrin;
  size_t chunksOf[2];
  for (int k = 0; k < 2; ++k) {
    chunksOf[k] = static_cast<size_t>((ahead.count[k] + kChunkRecords - 1) / kChunkRecords);
  }
  ahead.chunks = std::vector<Chunk>(chunksOf[0] + chunksOf[1]);
  ahead.firstFamilyChunk = chunksOf[0];
  for (size_t c = 0; c < ahead.chunks.size(); ++c) {
    Chunk& chunk = ahead.chunks[c];
    int k = c < chunksOf[0] ? 0 : 1;
    size_t n = k == 0 ? c : c - chunksOf[0];
    chunk.kind = static_cast<RecordKind>(k);
    chunk.first = static_cast<int32_t>(n) * kChunkRecords + 1;
    chunk.count = std::min(kChunkRecords, ahead.count[k] - chunk.first + 1);
  }
  // Interleaved: chunk n of a kind of N chunks comes at n / N of the way.
  for (size_t p = 0, f = 0; p < chunksOf[0] || f < chunksOf[1];) {
    bool person = f == chunksOf[1] || (p < chunksOf[0] && p * chunksOf[1] <= f * chunksOf[0]);
    ahead.order.push_back(person ? p++ : chunksOf[0] + f++);
  }
  // Workers as many as the file's chunks keep busy, up to the processors
  // besides this thread, and as many as the other pools leave.
  unsigned workers = std::min({usableCpus(), kMaxWorkers + 1,
                               static_cast<unsigned>(ahead.chunks.size())});
  workers = std::min(workers > 1 ? workers - 1 : 0, workersAvailable());
  if (index.options.readAheadWorkers >= 0) {
    workers = static_cast<unsigned>(index.options.readAheadWorkers);
  }
  // Every reader is opened before the first worker starts: the workers'
  // vector never moves under them.
  ahead.readers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    ChunkReader reader;
    if (!openHeldLines(index.gedcom, reader.lines)) break;
    ahead.readers.push_back(std::move(reader));
  }
  openHeldLines(index.gedcom, ahead.ownReader.lines);
  startWorkers(ahead.threads, static_cast<unsigned>(ahead.readers.size()),
               [&ahead](unsigned i) { worker(ahead, ahead.readers[i]); });
}

std::string_view preparedRecord(RecordIndex& index, RecordKind kind, int32_t number) {
  if (!index.readAhead || !index.readAhead->started) return {};
  ReadAhead& ahead = *index.readAhead;
  const int k = static_cast<int>(kind);
  if (number < 1 || number > ahead.count[k]) return {};
  size_t c = static_cast<size_t>((number - 1) / kChunkRecords) + (k == 0 ? 0 : ahead.firstFamilyChunk);
  Chunk& chunk = ahead.chunks[c];
  if (chunk.state.load(std::memory_order_acquire) != Chunk::kReady) {
    // A chunk no worker has begun is read here, whole; one a worker is
    // reading has the record read on request rather than waited for.
    if (!ahead.ownReader.lines.file.stream || !claim(chunk)) return {};
    readChunk(ahead, chunk, ahead.ownReader);
  }
  size_t i = static_cast<size_t>(number - chunk.first);
  if (i >= chunk.ends.size()) return {};
  uint32_t start = i > 0 ? chunk.ends[i - 1] : 0;
  if (chunk.ends[i] > start) ++ahead.formsTaken;
  return std::string_view(chunk.forms).substr(start, chunk.ends[i] - start);
}

int64_t preparedRecordsTaken(const RecordIndex& index) {
  return index.readAhead ? index.readAhead->formsTaken : 0;
}
