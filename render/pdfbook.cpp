// The PDF chart book: its pages drawn by workers, each into a PDF of its
// own, the workers' PDFs joined into the book's file.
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
// The book's pages are handed to the workers in parts: the charts
// kChartsPerPart to a part (the first parts fewer, from kChartsInFirstPart
// doubling, so that the workers share a short book too), then the name
// index kIndexPagesPerPart pages to a part.  Part k goes to worker
// k % workers, which draws every part it is given into one PDF of its own
// (a surface that lives as long as the book): its fonts are embedded once
// for all its pages.  When the book is closed, each worker finishes its
// PDF and reads it back, and the caller joins them (render/pdfjoin.h),
// every page put in its place in the book.  With one worker, or none, the
// book is drawn as one PDF.
//
// Where the index's pages break depends on the heights of its lines, and
// a line's height on how its texts are set.  So the workers first set the
// lines, kIndexLinesPerChunk at a time, to measure them; the caller then
// breaks the measured lines into pages, in order, and the pages go to the
// workers in parts to be drawn.  A worker draws a line as it measured it:
// the same texts set the same way.
//
// What a part holds, and the worker it goes to, is fixed by the caller
// alone, so the book is the same whatever the timing of the threads, and
// its pages, texts, links and outline the same whatever their number.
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
// Workers' PDFs read back for the join at the same time (see
// PdfBook::readBacks).
constexpr int kMaxReadBacks = 4;
// Parts, and chunks, queued and not yet written or paginated at most:
// one a worker and a few more.  The caller waits beyond that.
constexpr size_t kTasksAheadBeyondWorkers = 2;

// A chart to draw and what the caller knew of the book when it came.
struct ChartJob {
  ChartModel chart;
  int bookPage = 0;  // its place in the book, from 0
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

// Charts or index pages, handed to one worker.
struct Part {
  std::vector<ChartJob> charts;
  std::vector<IndexPage> indexPages;
  TaskEnd end;
};

// Index lines to measure: the heights of their rows, and the top of the
// lines on every index page.  With draw, the book's one renderer puts the
// lines on pages itself as it sets them, and draws them: nothing is left
// for the caller to paginate, and no text is set twice.
struct IndexChunk {
  std::vector<NameIndexEntry> lines;
  std::vector<double> heights;
  double linesTop = 0;
  bool draw = false;
  TaskEnd end;
};

// A worker's task: one of the two.
struct Task {
  Part* part = nullptr;
  IndexChunk* chunk = nullptr;
  TaskEnd& end() const { return part ? part->end : chunk->end; }
};

// A worker and the PDF it draws every part it is given into: begun with
// its first part, finished and read back when the book is closed.
struct Renderer {
  BookPages pages;
  std::deque<Task> tasks;  // given to it and not yet taken; under PdfBook::lock
  bool begun = false;
  // Why the PDF was given up (memory ran out in a task, its file could not
  // be had), which every later task fails for; None while it stands.
  TaskFailure broken = TaskFailure::None;
  FILE* file = nullptr;        // the PDF, a temporary file, until read back
  std::vector<int> bookPages;  // the place in the book of each page drawn
  // The index pages it drew from chunks (IndexChunk::draw), the last one
  // not yet ended.
  int indexPages = 0;
  PdfPart read;                // the PDF read back, once finished
  TaskEnd finish;              // how finishing and reading back ended

  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  // The canvas is freed first (PdfBook's destructor): its surface may
  // still write to the file.
  ~Renderer() {
    if (file) fclose(file);
  }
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
  PdfFaces faces;  // found before the workers start, freed after them

  // The workers' tasks not yet taken, the tasks' ends and closing are
  // guarded by lock.
  std::mutex lock;
  std::condition_variable taskDone;
  std::condition_variable taskQueued;  // a task waits for a worker, or the end
  bool closing = false;
  // Set when the book is given up: a worker leaves the rest of its task.
  std::atomic<bool> cancelled{false};
  // Workers' PDFs read back for the join at once: each holds the whole
  // object model of its PDF while it is read, so the book's memory stays
  // bounded however many workers draw.
  mutable std::counting_semaphore<kMaxReadBacks> readBacks{kMaxReadBacks};
  // Renderer i is worker i's; with no worker, the one renderer is the
  // caller's.  Made by the caller before the workers start, freed after
  // they are joined.
  std::vector<std::unique_ptr<Renderer>> renderers;
  size_t tasksQueued = 0;  // task k goes to renderer k % renderers
  bool workersStarted = false;
  bool callerDraws = false;  // no worker could be had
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

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  return fwrite(data, 1, length, static_cast<FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                          : CAIRO_STATUS_WRITE_ERROR;
}

// Begins the renderer's PDF, unless it is begun; false when its file
// cannot be had, which fails the task and the book.
bool beginPdf(Renderer& r, const PdfBook& book, TaskEnd& end) {
  if (r.begun) return true;
  r.file = tmpfile();
  if (!r.file) {
    r.broken = end.failure = TaskFailure::Drawing;
    return false;
  }
  pdfCanvasBeginSurface(r.pages.canvas, writeToFile, r.file, book.title);
  r.begun = true;
  return true;
}

void drawPart(Renderer& r, const PdfBook& book, Part& part) {
  BookPages& pages = r.pages;
  if (!beginPdf(r, book, part.end)) return;
  for (const ChartJob& job : part.charts) {
    if (cancelled(book)) break;
    drawChartPage(pages, job.chart, job.firstPage, job.chartsDrawn);
    r.bookPages.push_back(job.bookPage);
  }
  pages.chartsDrawn = &book.chartsDrawn;
  for (const IndexPage& page : part.indexPages) {
    if (cancelled(book)) break;
    beginIndexPage(pages, page.number, page.bookPage);
    for (const NameIndexEntry& line : page.lines) drawIndexRow(pages, line);
    pdfEndPage(pages.canvas);
    r.bookPages.push_back(page.bookPage - 1);
  }
  std::vector<ChartJob>().swap(part.charts);
  std::vector<IndexPage>().swap(part.indexPages);
}

// Finishes the renderer's PDF and reads it back for the join, on its
// worker or the caller; nothing is thrown out of it.
void finishPdf(Renderer& r, const PdfBook& book) {
  if (!r.begun || r.broken != TaskFailure::None) return;
  try {
    if (r.indexPages > 0) pdfEndPage(r.pages.canvas);
    if (!pdfCanvasEndSurface(r.pages.canvas) || fflush(r.file) != 0) {
      r.finish.failure = TaskFailure::Drawing;
    } else {
      book.readBacks.acquire();
      struct Release {
        const PdfBook& book;
        ~Release() { book.readBacks.release(); }
      } release{book};
      r.read = pdfJoinReadPartFile(std::exchange(r.file, nullptr), "the part");
    }
  } catch (const std::bad_alloc&) {
    pdfCanvasAbandon(r.pages.canvas);
    r.finish.failure = TaskFailure::OutOfMemory;
  }
  // What a reading leaves free stays with its thread's heap: given back.
  malloc_trim(0);
}

// Sets the lines of chunk and draws them on the index pages, breaking
// the pages as paginateIndex does.
void drawChunk(Renderer& r, const PdfBook& book, IndexChunk& chunk) {
  if (!beginPdf(r, book, chunk.end)) return;
  BookPages& pages = r.pages;
  pages.chartsDrawn = &book.chartsDrawn;
  const double bottom = book.height - kMargin;
  for (const NameIndexEntry& line : chunk.lines) {
    if (cancelled(book)) return;
    const double height = indexRowHeight(pages, line);
    if (r.indexPages == 0 || (pages.indexY + height > bottom && pages.indexRows > 0)) {
      if (r.indexPages > 0) pdfEndPage(pages.canvas);
      ++r.indexPages;
      const int bookPage = book.chartPages + r.indexPages;
      beginIndexPage(pages, r.indexPages, bookPage);
      r.bookPages.push_back(bookPage - 1);
    }
    drawIndexRow(pages, line);  // its texts as just set, from the cache
  }
  std::vector<NameIndexEntry>().swap(chunk.lines);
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
// it.  A renderer that met an unreadable font fails every task after, and
// one that ran out of memory, whose PDF is given up, too.
void runTask(Renderer& r, const PdfBook& book, const Task& task) {
  TaskEnd& end = task.end();
  if (r.broken != TaskFailure::None) {
    end.failure = r.broken;
    return;
  }
  try {
    if (task.part) drawPart(r, book, *task.part);
    if (task.chunk && task.chunk->draw) drawChunk(r, book, *task.chunk);
    if (task.chunk && !task.chunk->draw) measureChunk(r.pages, book, *task.chunk);
  } catch (const std::bad_alloc&) {
    pdfCanvasAbandon(r.pages.canvas);
    r.broken = end.failure = TaskFailure::OutOfMemory;
    return;
  }
  if (!r.pages.canvas.unreadableFont.empty()) {
    end.failure = TaskFailure::UnreadableFont;
    end.font = r.pages.canvas.unreadableFont;
  }
}

// A worker runs the tasks given to it, in order, until the book closes;
// then it finishes its PDF (unless the book was given up).
void workerLoop(PdfBook& book, Renderer& r) {
  assert(onWorkerThread());
  pdfCanvasBeginText(r.pages.canvas, book.faces);
  std::unique_lock<std::mutex> hold(book.lock);
  for (;;) {
    book.taskQueued.wait(hold, [&book, &r] { return book.closing || !r.tasks.empty(); });
    if (r.tasks.empty()) break;  // closing, nothing left
    const Task task = r.tasks.front();
    r.tasks.pop_front();
    hold.unlock();
    runTask(r, book, task);
    hold.lock();
    task.end().done = true;
    book.taskDone.notify_all();
  }
  hold.unlock();
  if (!cancelled(book)) finishPdf(r, book);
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
  for (unsigned i = 0; i < std::max(wanted, 1u); ++i) {
    book.renderers.push_back(std::make_unique<Renderer>());
    book.renderers.back()->pages = newPages(book);
  }
  // The renderers stay as they are until the workers are joined; a worker
  // waits for its first task, queued after those not started are dropped.
  const unsigned started = startWorkers(book.workers, wanted, [&book](unsigned i) {
    workerLoop(book, *book.renderers[i]);
  });
  // One renderer at least: the caller's when no worker can be had.
  book.renderers.resize(std::max(started, 1u));
  book.callerDraws = started == 0;
  if (book.callerDraws) pdfCanvasBeginText(book.renderers[0]->pages.canvas, book.faces);
}

// Stops the workers, at once (cancel: the tasks queued are dropped, the
// task begun left unfinished) or once the queue is empty, and joins them.
void joinWorkers(PdfBook& book, bool cancel) {
  {
    std::lock_guard<std::mutex> hold(book.lock);
    book.closing = true;
    if (cancel) {
      book.cancelled.store(true, std::memory_order_relaxed);
      for (std::unique_ptr<Renderer>& r : book.renderers) r->tasks.clear();
    }
  }
  book.taskQueued.notify_all();
  book.workers.join();
}

// Queues a task for its renderer; the first starts the workers.  With no
// worker the caller runs it at once.
void queueTask(PdfBook& book, Task task) {
  assert(!onWorkerThread());
  if (!book.workersStarted) startDrawing(book);
  Renderer& r = *book.renderers[book.tasksQueued++ % book.renderers.size()];
  if (book.callerDraws) {
    runTask(r, book, task);
    task.end().done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> hold(book.lock);
    r.tasks.push_back(task);
  }
  book.taskQueued.notify_all();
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

// Takes the parts that are drawn, in order, and frees them; with wait,
// waits for each part until none is left.
void takeDrawnParts(PdfBook& book, bool wait) {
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
    hold.lock();
  }
}

// Hands the part being filled to the workers.
void queuePart(PdfBook& book) {
  if (!book.filling) return;
  Part* part = book.filling.get();
  book.parts.push_back(std::move(book.filling));
  queueTask(book, {part, nullptr});
  takeDrawnParts(book, false);
  // Parts ahead beyond the limit: the oldest is waited for.
  std::unique_lock<std::mutex> hold(book.lock);
  while (book.parts.size() > tasksAhead(book)) {
    hold.unlock();
    takeDrawnParts(book, false);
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
    if (!measured->draw) paginateIndex(book, *measured);
    hold.lock();
  }
}

// Hands the index lines gathered to the workers to measure.
void queueChunk(PdfBook& book) {
  if (!book.measuring) return;
  IndexChunk* chunk = book.measuring.get();
  if (!book.workersStarted) startDrawing(book);
  chunk->draw = book.renderers.size() == 1;
  book.chunks.push_back(std::move(book.measuring));
  queueTask(book, {nullptr, chunk});
  paginateMeasured(book, false);
}


}  // namespace

PdfBook::~PdfBook() {
  joinWorkers(*this, true);
  for (std::unique_ptr<Renderer>& r : renderers) pdfCanvasFree(r->pages.canvas);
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
  const std::string unreadable = pdfCheckFonts(book->faces);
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
  job.bookPage = book->chartPages;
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
  takeDrawnParts(*book, true);
  assert(book->parts.empty() && book->chunks.empty() && !book->filling && !book->measuring);
  // The workers finish their PDFs as they stop; the caller its own.
  joinWorkers(*book, false);
  if (book->callerDraws) finishPdf(*book->renderers[0], *book);
  for (std::unique_ptr<Renderer>& r : book->renderers) {
    if (!r->begun) continue;
    r->finish.done = true;
    takeTaskEnd(*book, r->finish);
    pdfJoinAddPart(book->join, r->read, r->bookPages, r->pages.canvas.links);
    r->read = PdfPart();
  }
  const bool written = pdfJoinFinish(book->join, book->outline);
  const bool closed = streamClose(std::exchange(book->out, nullptr)) == 0;
  const std::string path = book->path;
  const std::string joinError = book->join.error;
  owned.reset();
  if (!joinError.empty()) pdfJoinFailure(path, joinError);
  if (!written || !closed) writeFailure(path);
}

void pdfBookAbort(PdfBook* book) { delete book; }
