#include "gedcom/readahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gedcom/gedhash.h"
#include "gedcom/indexformat.h"
#include "platform/workers.h"

namespace {

// Reading ahead pays once the run has asked for 1/kShareBeforeReadAhead of
// the records, and at least kMinReadsBeforeReadAhead: a run of a few
// charts in a large file reads few of its records and keeps reading them
// on request.
constexpr int64_t kShareBeforeReadAhead = 16;
constexpr int64_t kMinReadsBeforeReadAhead = 4096;

// The memory budget: the offset and end tables take 8 bytes a record, for
// at most kMaxRecords records; the prepared forms at most kMaxFormBytes
// (a chunk that would pass it is dropped, its records read on request).
constexpr int64_t kMaxRecords = int64_t{2} << 20;
constexpr size_t kMaxFormBytes = size_t{48} << 20;

constexpr int32_t kChunkRecords = 512;
constexpr unsigned kMaxWorkers = 6;

int64_t minReadsChosen = -1;  // setReadAheadForTest
int workersChosen = -1;

// A run of consecutive record numbers of one kind, read by one thread.
// Once ready its bytes and ends never change, and may be read without the
// lock.
struct Chunk {
  enum State { kWaiting, kReading, kReady, kDropped };
  RecordKind kind = RecordKind::kPerson;
  int32_t first = 0;  // record numbers first .. first + count - 1
  int32_t count = 0;
  int64_t firstOffset = 0;  // where its first record is in the file: the reading order
  State state = kWaiting;
  std::string forms;
  // Per record: the end of its form in forms (its start is the end of the
  // one before); a record read on request has an empty form.  Empty while
  // the chunk is not ready, and when it was dropped.
  std::vector<uint32_t> ends;
};

struct ReadAhead {
  PrepareRecord prepare[2];
  std::vector<int32_t> offsets[2];  // number n's offset at [n - 1], as the index files give them
  std::vector<Chunk> chunks;        // in reading order
  std::vector<uint32_t> chunkOf[2];  // chunk of number n at [(n - 1) / kChunkRecords]
  size_t nextToRead = 0;            // chunks before it are begun
  std::atomic<size_t> formBytes{0};
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable chunkDone;
  std::vector<std::thread> threads;
  std::vector<Stream*> readers;  // a worker's reader at its number
  Stream* ownReader = nullptr;   // the charting thread's
};

// Never destroyed while its workers may run: a run that ends early ends
// the process with them, and they touch nothing but what it holds.
ReadAhead* readAhead = nullptr;

// The offsets of the index file's records; fewer when it cannot give all.
// Read without the lookups, and without ending the run on a failure: the
// lookups report what is wrong with the file when they meet it.
std::vector<int32_t> offsetsOf(const std::string& indexFile, int32_t count) {
  std::vector<int32_t> offsets;
  Stream* in = streamOpenWorkFile(indexFile, "rb");
  if (!in) return offsets;
  std::vector<unsigned char> bytes(size_t{kRinRecordSize} * static_cast<size_t>(count));
  int error = 0;
  size_t got = streamReadAtFromAnyThread(in, bytes.data(), bytes.size(), 0, error) / kRinRecordSize;
  streamClose(in);
  offsets.reserve(got);
  for (size_t i = 0; i < got; ++i) offsets.push_back(decodeRinOffset(bytes.data() + kRinRecordSize * i));
  return offsets;
}

void readChunk(ReadAhead& ahead, Chunk& chunk, Stream* reader) {
  const int kind = static_cast<int>(chunk.kind);
  chunk.ends.resize(static_cast<size_t>(chunk.count));
  for (int32_t i = 0; i < chunk.count; ++i) {
    size_t start = chunk.forms.size();
    int32_t offset = ahead.offsets[kind][static_cast<size_t>(chunk.first + i - 1)];
    if (!ahead.prepare[kind](reader, offset, chunk.forms)) chunk.forms.resize(start);
    if (chunk.forms.size() > kMaxFormBytes) break;
    chunk.ends[static_cast<size_t>(i)] = static_cast<uint32_t>(chunk.forms.size());
  }
  chunk.forms.shrink_to_fit();
  size_t held = ahead.formBytes.fetch_add(chunk.forms.size()) + chunk.forms.size();
  if (chunk.forms.size() > kMaxFormBytes || held > kMaxFormBytes) {
    ahead.formBytes.fetch_sub(chunk.forms.size());
    chunk.forms = std::string();
    chunk.ends = std::vector<uint32_t>();
  }
}

// Reads the chunk that the caller set to kReading, and hands it on.
void readClaimed(ReadAhead& ahead, Chunk& chunk, Stream* reader,
                 std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  readChunk(ahead, chunk, reader);
  lock.lock();
  chunk.state = chunk.ends.empty() ? Chunk::kDropped : Chunk::kReady;
  ahead.chunkDone.notify_all();
}

void worker(ReadAhead& ahead, Stream* reader) {
  std::unique_lock<std::mutex> lock(ahead.mutex);
  while (!ahead.stopping) {
    while (ahead.nextToRead < ahead.chunks.size() &&
           ahead.chunks[ahead.nextToRead].state != Chunk::kWaiting) {
      ++ahead.nextToRead;
    }
    if (ahead.nextToRead == ahead.chunks.size()) break;
    Chunk& chunk = ahead.chunks[ahead.nextToRead++];
    chunk.state = Chunk::kReading;
    readClaimed(ahead, chunk, reader, lock);
  }
}

void addChunks(ReadAhead& ahead, RecordKind kind) {
  const std::vector<int32_t>& offsets = ahead.offsets[static_cast<int>(kind)];
  const int32_t count = static_cast<int32_t>(offsets.size());
  for (int32_t first = 1; first <= count; first += kChunkRecords) {
    Chunk chunk;
    chunk.kind = kind;
    chunk.first = first;
    chunk.count = std::min(kChunkRecords, count - first + 1);
    chunk.firstOffset = offsets[static_cast<size_t>(first - 1)];
    ahead.chunks.push_back(std::move(chunk));
  }
}

}  // namespace

int64_t readAheadThreshold() {
  int64_t records = int64_t{rinCount} + max_mrin;
  if (minReadsChosen >= 0) return minReadsChosen;
  if (records > kMaxRecords) return 0;
  return std::max(kMinReadsBeforeReadAhead, records / kShareBeforeReadAhead);
}

void startReadAhead(PrepareRecord preparePerson, PrepareRecord prepareFamily) {
  if (readAhead || !gedcomStream || int64_t{rinCount} + max_mrin > kMaxRecords) return;
  Stream* ownReader = streamOpenSecondReader(gedcomStream);
  if (!ownReader) return;
  ReadAhead& ahead = *new ReadAhead;
  readAhead = &ahead;
  ahead.ownReader = ownReader;
  ahead.prepare[0] = preparePerson;
  ahead.prepare[1] = prepareFamily;
  ahead.offsets[0] = offsetsOf(gdrFileName, rinCount);
  ahead.offsets[1] = offsetsOf(gdmFileName, max_mrin);
  addChunks(ahead, RecordKind::kPerson);
  addChunks(ahead, RecordKind::kFamily);
  std::stable_sort(ahead.chunks.begin(), ahead.chunks.end(), [](const Chunk& a, const Chunk& b) {
    return a.firstOffset < b.firstOffset;
  });
  for (size_t c = 0; c < ahead.chunks.size(); ++c) {
    const Chunk& chunk = ahead.chunks[c];
    std::vector<uint32_t>& of = ahead.chunkOf[static_cast<int>(chunk.kind)];
    size_t at = static_cast<size_t>((chunk.first - 1) / kChunkRecords);
    if (of.size() <= at) of.resize(at + 1);
    of[at] = static_cast<uint32_t>(c);
  }
  // Workers read as many chunks as the file's records fill, up to the
  // machine's processors besides this thread; none for a file whose reads
  // a test makes fail (they fail in the order of this thread's reads).
  unsigned workers = std::min({std::thread::hardware_concurrency(), kMaxWorkers + 1,
                               static_cast<unsigned>(ahead.chunks.size())});
  workers = workers > 1 && !streamFaultWatched(gedcomStream) ? workers - 1 : 0;
  if (workersChosen >= 0) workers = static_cast<unsigned>(workersChosen);
  for (unsigned i = 0; i < workers; ++i) {
    Stream* reader = streamOpenSecondReader(gedcomStream);
    if (!reader) break;
    ahead.readers.push_back(reader);
  }
  startWorkers(ahead.threads, static_cast<unsigned>(ahead.readers.size()),
               [&ahead](unsigned i) { worker(ahead, ahead.readers[i]); });
}

std::string_view preparedRecord(RecordKind kind, int32_t number, int32_t offset) {
  if (!readAhead) return {};
  ReadAhead& ahead = *readAhead;
  const int k = static_cast<int>(kind);
  if (number < 1 || static_cast<size_t>(number) > ahead.offsets[k].size() ||
      ahead.offsets[k][static_cast<size_t>(number - 1)] != offset) {
    return {};
  }
  Chunk& chunk = ahead.chunks[ahead.chunkOf[k][static_cast<size_t>((number - 1) / kChunkRecords)]];
  {
    std::unique_lock<std::mutex> lock(ahead.mutex);
    if (chunk.state == Chunk::kWaiting) {
      chunk.state = Chunk::kReading;
      readClaimed(ahead, chunk, ahead.ownReader, lock);
    }
    ahead.chunkDone.wait(lock, [&] { return chunk.state != Chunk::kReading; });
  }
  if (chunk.state == Chunk::kDropped) return {};
  size_t i = static_cast<size_t>(number - chunk.first);
  uint32_t start = i > 0 ? chunk.ends[i - 1] : 0;
  return std::string_view(chunk.forms).substr(start, chunk.ends[i] - start);
}

void stopReadAhead() {
  if (!readAhead) return;
  ReadAhead& ahead = *readAhead;
  {
    std::lock_guard<std::mutex> lock(ahead.mutex);
    ahead.stopping = true;
  }
  for (std::thread& t : ahead.threads) t.join();
  for (Stream* reader : ahead.readers) streamClose(reader);
  streamClose(ahead.ownReader);
  delete readAhead;
  readAhead = nullptr;
}

void setReadAheadForTest(int64_t minReads, int workers) {
  minReadsChosen = minReads;
  workersChosen = workers;
}
