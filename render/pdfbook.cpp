// The PDF chart book: its pages drawn in parts by workers, each part a PDF
// of its own, joined in order into the book's file.
#include "render/pdfbook.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/checkedwrite.h"
#include "platform/endrun.h"
#include "platform/stream.h"
#include "platform/workers.h"
#include "render/pdfchart.h"
#include "render/pdfindex.h"
#include "render/pdfjoin.h"
#include "render/pdftext.h"

namespace {

// --- Parts and threads ---------------------------------------------------
//
// The book is drawn in parts, each a PDF of its own drawn by one of the
// worker threads: the charts kChartsPerPart to a part (the first parts
// fewer, from kChartsInFirstPart doubling, so that the workers share a
// short book too), then the name index kIndexPagesPerPart pages to a part.
// The parts are joined in order into the book's file (render/pdfjoin.h),
// each as soon as it is done and those before it are written, so that few
// are held.
//
// Where the index's pages break depends on the heights of its lines, and
// a line's height on how its texts are set.  So the workers first set the
// lines, kIndexLinesPerChunk at a time, to measure them; the caller then
// breaks the measured lines into pages, in order, and the pages go to the
// workers in parts to be drawn.  A worker draws a line as it measured it:
// the same texts set the same way.
//
// Workers take their tasks (parts to draw, chunks to measure) in the order
// they were queued.  What a part holds is fixed by the caller alone, so the
// book is the same whatever the number of threads and their timing.
//
// The workers are started (platform/workers.h) when the first task is
// queued and belong to the book: it stops and joins them when it is closed
// or freed, also when the run ends early while they draw.  Threads the
// system will not give are done without; with none at all the caller draws
// every task itself as it queues it.  A worker never ends the run: what
// went wrong in its task (cairo's failure, a font that could not be read,
// memory) is left in the task for the caller to report when it takes it.

constexpr size_t kChartsPerPart = 64;
constexpr size_t kChartsInFirstPart = 16;
constexpr size_t kIndexPagesPerPart = 32;
constexpr size_t kIndexLinesPerChunk = 1024;
// Workers at most; at least one processor is left to the caller.
constexpr unsigned kMaxWorkers = 16;
// Parts read back for the join at the same time (see PdfBook::readBacks).
constexpr int kMaxReadBacks = 4;
// Parts read back between two trims of the heaps (see drawPart).
constexpr unsigned kReadBacksPerTrim = 8;
// Parts, and chunks, queued and not yet written or paginated at most:
// one a worker and a few more.  The caller waits beyond that.
constexpr size_t kTasksAheadBeyondWorkers = 2;

// A chart to draw and what the caller knew of the book when it came.
struct ChartJob {
  ChartModel chart;
  bool firstPage = false;  // the chart's first page: its destination
  std::unordered_set<int> chartsDrawn;
};

struct IndexPage {
  int number = 0;
  std::vector<NameIndexEntry> lines;
  int bookPage = 0;  // its number in the book: behind the charts' pages
};

// What went wrong in a task.
enum class TaskFailure {
  None,
  Drawing,         // cairo failed: the book is not written
  UnreadableFont,  // its texts would be boxes
  OutOfMemory,
};

// How a task ended, set by whoever ran it before done.
struct TaskEnd {
  bool done = false;
  TaskFailure failure = TaskFailure::None;
  std::string font;  // the font that could not be read
};

// Charts or index pages, and the PDF they are drawn into.
struct Part {
  std::vector<ChartJob> charts;
  std::vector<IndexPage> indexPages;
  std::string bytes;
  PdfPart read;  // the bytes read back for the join
  TaskEnd end;
};

// Index lines to measure: the heights of their rows, and the top of the
// lines on every index page.
struct IndexChunk {
  std::vector<NameIndexEntry> lines;
  std::vector<double> heights;
  double linesTop = 0;
  TaskEnd end;
};

// A worker's task: one of the two.
struct Task {
  Part* part = nullptr;
  IndexChunk* chunk = nullptr;
  TaskEnd& end() const { return part ? part->end : chunk->end; }
};

}  // namespace

struct PdfBook {
  std::string path;
  Stream* out = nullptr;  // until the book closes it
  std::string title;
  std::string gedcomName;
  double width = 0, height = 0;
  int workersWanted = -1;  // -1: from the processors the process may use
  // The charts added; once the index begins, the workers read it.
  std::unordered_set<int> chartsDrawn;
  std::vector<PdfBookmark> outline;
  PdfJoin join;

  // The workers' tasks not yet taken, the tasks' ends and closing are
  // guarded by lock.
  std::mutex lock;
  std::condition_variable taskDone;
  std::condition_variable taskQueued;  // a task waits for a worker, or the end
  std::deque<Task> tasks;
  bool closing = false;
  // Set when the book is given up: a worker leaves the rest of its task.
  std::atomic<bool> cancelled{false};
  // Parts read back for the join at once: each holds the whole object
  // model of its part while it is read, so the book's memory stays bounded
  // however many workers draw.
  mutable std::counting_semaphore<kMaxReadBacks> readBacks{kMaxReadBacks};
  mutable std::atomic<unsigned> readBacksDone{0};
  // BookPages i is worker i's; with no worker, the first is the caller's.
  // Made by the caller before the workers start, freed after they are
  // joined.
  std::vector<std::unique_ptr<BookPages>> renderers;
  bool workersStarted = false;
  WorkerGroup workers;

  // The rest is the caller's.  The tasks queued, in order: parts until
  // they are written, chunks until their lines are paginated.
  std::deque<std::unique_ptr<Part>> parts;
  std::deque<std::unique_ptr<IndexChunk>> chunks;
  // What is being filled, not yet queued, and the charts it is to hold.
  std::unique_ptr<Part> filling;
  size_t chartsInPart = kChartsInFirstPart;
  std::unique_ptr<IndexChunk> measuring;
  // The index: begun with its first line; its pages so far, and where the
  // next line goes on the last of them.
  bool indexBegun = false;
  int indexPages = 0;
  int chartPages = 0;  // one a chart
  double indexY = 0;
  int indexRows = 0;

  PdfBook() = default;
  PdfBook(const PdfBook&) = delete;
  PdfBook& operator=(const PdfBook&) = delete;
  // Stops the workers where they are, joins them and frees everything,
  // the stream closed if the book still has it.
  ~PdfBook();
};

namespace {

BookPages newPages(const PdfBook& book) {
  BookPages r;
  r.canvas.width = book.width;
  r.canvas.height = book.height;
  r.gedcomName = book.gedcomName;
  return r;
}

bool cancelled(const PdfBook& book) { return book.cancelled.load(std::memory_order_relaxed); }

void drawPart(BookPages& r, const PdfBook& book, Part& part) {
  pdfCanvasBeginSurface(r.canvas, pdfAppendBytes, &part.bytes, book.title);
  for (const ChartJob& job : part.charts) {
    if (cancelled(book)) break;
    drawChartPage(r, job.chart, job.firstPage, job.chartsDrawn);
  }
  r.chartsDrawn = &book.chartsDrawn;
  for (const IndexPage& page : part.indexPages) {
    if (cancelled(book)) break;
    beginIndexPage(r, page.number, page.bookPage);
    for (const NameIndexEntry& line : page.lines) drawIndexRow(r, line);
    pdfEndPage(r.canvas);
  }
  if (!pdfCanvasEndSurface(r.canvas)) {
    part.end.failure = TaskFailure::Drawing;
  } else {
    book.readBacks.acquire();
    struct Release {
      const PdfBook& book;
      ~Release() { book.readBacks.release(); }
    } release{book};
    part.read = pdfJoinReadPart(part.bytes, "the part");
    // What a reading leaves free stays with its thread's heap: given back
    // now and then (a trim walks every heap, so not after every part).
    if (book.readBacksDone.fetch_add(1, std::memory_order_relaxed) % kReadBacksPerTrim ==
        kReadBacksPerTrim - 1) {
      malloc_trim(0);
    }
  }
  std::string().swap(part.bytes);
  std::vector<ChartJob>().swap(part.charts);
  std::vector<IndexPage>().swap(part.indexPages);
}

void measureChunk(BookPages& r, const PdfBook& book, IndexChunk& chunk) {
  r.chartsDrawn = &book.chartsDrawn;
  chunk.linesTop = indexLinesTop(r);
  chunk.heights.reserve(chunk.lines.size());
  for (const NameIndexEntry& line : chunk.lines) {
    if (cancelled(book)) return;
    chunk.heights.push_back(indexRowHeight(r, line));
  }
}

// Runs a task on r, on a worker or the caller; nothing is thrown out of
// it.  A renderer that met an unreadable font fails every task after.
void runTask(BookPages& r, const PdfBook& book, const Task& task) {
  TaskEnd& end = task.end();
  try {
    if (task.part) drawPart(r, book, *task.part);
    if (task.chunk) measureChunk(r, book, *task.chunk);
  } catch (const std::bad_alloc&) {
    pdfCanvasAbandon(r.canvas);
    end.failure = TaskFailure::OutOfMemory;
    return;
  }
  if (!r.canvas.unreadableFont.empty()) {
    end.failure = TaskFailure::UnreadableFont;
    end.font = r.canvas.unreadableFont;
  }
}

void workerLoop(PdfBook& book, BookPages& r) {
  assert(onWorkerThread());
  pdfCanvasBeginText(r.canvas);
  std::unique_lock<std::mutex> hold(book.lock);
  for (;;) {
    book.taskQueued.wait(hold, [&book] { return book.closing || !book.tasks.empty(); });
    if (book.tasks.empty()) break;  // closing, nothing left
    const Task task = book.tasks.front();
    book.tasks.pop_front();
    hold.unlock();
    runTask(r, book, task);
    hold.lock();
    task.end().done = true;
    book.taskDone.notify_all();
  }
}

// Pango sets its fonts up on threads of its own, started as it needs
// them, and ends the process (SIGTRAP) when the system will not give one:
// under a limit of the address space (ulimit -v) the book must leave room
// for their stacks, and for the workers' own.

// The stack a thread gets.
uint64_t threadStack() {
  constexpr uint64_t kUnlimitedStack = 32ull << 20;  // what threads get then
  struct rlimit stack;
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    return stack.rlim_cur;
  }
  return kUnlimitedStack;
}

// The address space a worker takes besides the memory of its tasks: its
// stack and that of a Pango thread, the heap the C library reserves for a
// thread that allocates (64 MB), and room for its fonts and shaped texts.
uint64_t workerAddressSpace() { return 2 * threadStack() + ((64ull + 24) << 20); }

// What the caller's drawing needs free at least: the stacks of Pango's
// threads at once, the heaps the C library reserves for two of them
// (GLib ends the process when Pango cannot have its thread), and the
// book's own memory.
uint64_t callerAddressSpace() { return 8 * threadStack() + ((2 * 64ull + 32) << 20); }

// The address space left under the process's limit; false when there is
// no limit (or it is not known).
bool addressSpaceLeft(uint64_t& left) {
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return false;
  FILE* statm = fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  const bool known = statm && fscanf(statm, "%llu", &pages) == 1;
  if (statm) fclose(statm);
  if (!known) return false;
  const uint64_t used = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  left = used < space.rlim_cur ? space.rlim_cur - used : 0;
  return true;
}

// Memory too short for the caller to draw is memory that cannot be had:
// "Out of memory" and 255 rather than the end Pango would give the run.
void ensureRoomToDraw() {
  uint64_t left;
  if (addressSpaceLeft(left) && left < callerAddressSpace()) throw std::bad_alloc();
}

// How many of wanted workers the address space leaves room for, beside
// the caller's needs, half of the rest kept for the tasks' memory; wanted
// when there is no limit.
unsigned workersTheAddressSpaceAllows(unsigned wanted) {
  uint64_t left;
  if (!addressSpaceLeft(left)) return wanted;
  const uint64_t caller = callerAddressSpace();
  const uint64_t room = left > caller ? (left - caller) / 2 / workerAddressSpace() : 0;
  return static_cast<unsigned>(std::min<uint64_t>(wanted, room));
}

unsigned workerCount(const PdfBook& book) {
  if (book.workersWanted >= 0) {
    return workersTheAddressSpaceAllows(static_cast<unsigned>(book.workersWanted));
  }
  const unsigned processors = usableCpus();
  const unsigned wanted = std::clamp(processors > 1 ? processors - 1 : 1, 1u, kMaxWorkers);
  return workersTheAddressSpaceAllows(wanted);
}

// Makes the renderers and starts the workers: those the system gives.
void startDrawing(PdfBook& book) {
  book.workersStarted = true;
  ensureRoomToDraw();
  const unsigned wanted = workerCount(book);
  // One renderer at least: the caller's when no worker can be had.
  for (unsigned i = 0; i < std::max(wanted, 1u); ++i) {
    book.renderers.push_back(std::make_unique<BookPages>(newPages(book)));
  }
  // The renderers stay as they are until the workers are joined.
  const unsigned started = startWorkers(book.workers, wanted, [&book](unsigned i) {
    workerLoop(book, *book.renderers[i]);
  });
  if (started == 0) pdfCanvasBeginText(book.renderers[0]->canvas);
}

// Stops the workers, at once (cancel: the tasks queued are dropped, the
// task begun left unfinished) or once the queue is empty, and joins them.
void joinWorkers(PdfBook& book, bool cancel) {
  {
    std::lock_guard<std::mutex> hold(book.lock);
    book.closing = true;
    if (cancel) {
      book.cancelled.store(true, std::memory_order_relaxed);
      book.tasks.clear();
    }
  }
  book.taskQueued.notify_all();
  book.workers.join();
}

// Queues a task; the first starts the workers.  With no worker the caller
// runs it at once.
void queueTask(PdfBook& book, Task task) {
  assert(!onWorkerThread());
  if (!book.workersStarted) startDrawing(book);
  if (book.workers.empty()) {
    runTask(*book.renderers[0], book, task);
    task.end().done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(book.lock);
    book.tasks.push_back(task);
  }
  book.taskQueued.notify_one();
}

size_t tasksAhead(const PdfBook& book) { return book.workers.size() + kTasksAheadBeyondWorkers; }

// Ends the run for a task taken that failed, on the caller: a book whose
// texts would be boxes, or a task that ran out of memory.  A part that
// cairo could not draw fails the book when it is finished, as a failed
// write does.
void takeTaskEnd(PdfBook& book, const TaskEnd& end) {
  assert(end.done);
  switch (end.failure) {
    case TaskFailure::None:
      return;
    case TaskFailure::Drawing:
      book.join.failed = true;
      return;
    case TaskFailure::UnreadableFont:
      fflush(stdout);
      fprintf(stderr, "Unable to open the font %s for %s\n", end.font.c_str(), book.path.c_str());
      endRun(255);
    case TaskFailure::OutOfMemory:
      throw std::bad_alloc();
  }
}

// Writes the parts that are drawn, in order, and frees them; with wait,
// waits for each part until none is left.
void writeDrawnParts(PdfBook& book, bool wait) {
  std::unique_lock<std::mutex> hold(book.lock);
  while (!book.parts.empty()) {
    Part* part = book.parts.front().get();
    if (!part->end.done) {
      if (!wait) return;
      book.taskDone.wait(hold, [part] { return part->end.done; });
    }
    std::unique_ptr<Part> drawn = std::move(book.parts.front());
    book.parts.pop_front();
    hold.unlock();
    takeTaskEnd(book, drawn->end);
    pdfJoinAddPart(book.join, drawn->read);
    hold.lock();
  }
}

// Hands the part being filled to the workers.
void queuePart(PdfBook& book) {
  if (!book.filling) return;
  Part* part = book.filling.get();
  book.parts.push_back(std::move(book.filling));
  queueTask(book, {part, nullptr});
  writeDrawnParts(book, false);
  // Parts ahead beyond the limit: the oldest is waited for.
  std::unique_lock<std::mutex> hold(book.lock);
  while (book.parts.size() > tasksAhead(book)) {
    hold.unlock();
    writeDrawnParts(book, false);
    hold.lock();
    if (book.parts.size() <= tasksAhead(book)) break;
    Part* oldest = book.parts.front().get();
    book.taskDone.wait(hold, [oldest] { return oldest->end.done; });
  }
}

// Puts the measured lines of chunk on index pages, in order: a line goes
// on the page being filled unless it would pass the page's foot, and a
// page holds at least one line.
void paginateIndex(PdfBook& book, IndexChunk& chunk) {
  assert(chunk.heights.size() == chunk.lines.size());
  const double bottom = book.height - kMargin;
  for (size_t k = 0; k < chunk.lines.size(); ++k) {
    const double height = chunk.heights[k];
    if (book.indexPages == 0 || (book.indexY + height > bottom && book.indexRows > 0)) {
      if (book.filling && book.filling->indexPages.size() == kIndexPagesPerPart) queuePart(book);
      if (!book.filling) book.filling = std::make_unique<Part>();
      ++book.indexPages;
      book.filling->indexPages.push_back(
          {book.indexPages, {}, book.chartPages + book.indexPages});
      book.indexY = chunk.linesTop;
      book.indexRows = 0;
    }
    book.filling->indexPages.back().lines.push_back(std::move(chunk.lines[k]));
    book.indexY += height;
    ++book.indexRows;
  }
}

// Paginates the chunks that are measured, in order, and frees them; with
// wait, waits for each chunk until none is left, else waits only while
// more than the limit are ahead.
void paginateMeasured(PdfBook& book, bool wait) {
  std::unique_lock<std::mutex> hold(book.lock);
  while (!book.chunks.empty()) {
    IndexChunk* chunk = book.chunks.front().get();
    if (!chunk->end.done) {
      if (!wait && book.chunks.size() <= tasksAhead(book)) return;
      book.taskDone.wait(hold, [chunk] { return chunk->end.done; });
    }
    std::unique_ptr<IndexChunk> measured = std::move(book.chunks.front());
    book.chunks.pop_front();
    hold.unlock();
    takeTaskEnd(book, measured->end);
    paginateIndex(book, *measured);
    hold.lock();
  }
}

// Hands the index lines gathered to the workers to measure.
void queueChunk(PdfBook& book) {
  if (!book.measuring) return;
  IndexChunk* chunk = book.measuring.get();
  book.chunks.push_back(std::move(book.measuring));
  queueTask(book, {nullptr, chunk});
  paginateMeasured(book, false);
}


}  // namespace

PdfBook::~PdfBook() {
  joinWorkers(*this, true);
  for (std::unique_ptr<BookPages>& r : renderers) pdfCanvasFree(r->canvas);
  if (out) streamClose(out);
}

PdfBook* pdfBookOpen(const std::string& path, Paper paper, const std::string& title,
                     const std::string& gedcomName, int workers) {
  Stream* out = streamOpen(path, "w+b");
  if (!out) {
    fprintf(stderr, "Unable to open %s\n", path.c_str());
    endRun(255);
  }
  return pdfBookOpenOn(out, path, paper, title, gedcomName, workers);
}

PdfBook* pdfBookOpenOn(Stream* out, const std::string& path, Paper paper,
                       const std::string& title, const std::string& gedcomName, int workers) {
  auto book = std::make_unique<PdfBook>();
  book->out = out;
  book->path = path;
  book->title = title;
  book->gedcomName = gedcomName;
  book->workersWanted = workers;
  // Landscape: the long side across.
  book->width = paper == Paper::A4 ? 841.89 : 792;
  book->height = paper == Paper::A4 ? 595.28 : 612;
  ensureRoomToDraw();
  const std::string unreadable = pdfCheckFonts();
  if (!unreadable.empty()) {
    fflush(stdout);
    fprintf(stderr, "Unable to open the font %s for %s\n", unreadable.c_str(), path.c_str());
    endRun(255);
  }
  pdfJoinBegin(book->join, out);
  return book.release();
}

void pdfBookAddChart(PdfBook* book, const ChartModel& chart) {
  assert(!book->indexBegun);
  ChartJob job;
  job.chart = chart;
  // A chart number seen twice keeps its first page as the destination.
  job.firstPage = book->chartsDrawn.count(chart.chartNumber) == 0;
  for (const ChartPerson& person : chart.slots) {
    if (person.isRepeat && book->chartsDrawn.count(person.repeatChart)) {
      job.chartsDrawn.insert(person.repeatChart);
    }
  }
  if (chart.firstPosition != 0 && book->chartsDrawn.count(chart.firstChart)) {
    job.chartsDrawn.insert(chart.firstChart);
  }
  book->chartsDrawn.insert(chart.chartNumber);
  ++book->chartPages;
  if (job.firstPage) {
    std::string bookmark = "Chart " + std::to_string(chart.chartNumber);
    if (chart.slots[0].present) bookmark += ": " + chart.slots[0].name;
    book->outline.push_back({pdfValidUtf8(bookmark), pdfChartDest(chart.chartNumber)});
  }
  if (!book->filling) book->filling = std::make_unique<Part>();
  book->filling->charts.push_back(std::move(job));
  if (book->filling->charts.size() == book->chartsInPart) {
    queuePart(*book);
    book->chartsInPart = std::min(2 * book->chartsInPart, kChartsPerPart);
  }
}

void pdfBookAddIndexEntry(PdfBook* book, const NameIndexEntry& entry) {
  if (!book->indexBegun) {
    book->indexBegun = true;
    queuePart(*book);  // the last charts
    book->outline.push_back({"Index of names", "index"});
  }
  if (!book->measuring) {
    book->measuring = std::make_unique<IndexChunk>();
    book->measuring->lines.reserve(kIndexLinesPerChunk);
  }
  book->measuring->lines.push_back(entry);
  if (book->measuring->lines.size() == kIndexLinesPerChunk) queueChunk(*book);
}

void pdfBookClose(PdfBook* book) {
  std::unique_ptr<PdfBook> owned(book);  // freed however the close ends
  queueChunk(*book);
  paginateMeasured(*book, true);
  queuePart(*book);
  writeDrawnParts(*book, true);
  assert(book->parts.empty() && book->chunks.empty() && !book->filling && !book->measuring);
  joinWorkers(*book, false);
  const bool written = pdfJoinFinish(book->join, book->outline);
  const bool closed = streamClose(std::exchange(book->out, nullptr)) == 0;
  const std::string path = book->path;
  const std::string joinError = book->join.error;
  owned.reset();
  if (!joinError.empty()) pdfJoinFailure(path, joinError);
  if (!written || !closed) writeFailure(path);
}

void pdfBookAbort(PdfBook* book) { delete book; }
