#include "driver/run.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "args/doswld.h"
#include "chart/chart.h"
#include "chart/format.h"
#include "chart/living.h"
#include "chart/notes.h"
#include "chart/walk.h"
#include "chart/workfiles.h"
#include "driver/nameindex.h"
#include "driver/htmloutput.h"
#include "driver/options.h"
#include "driver/pdfoutput.h"
#include "driver/persons.h"
#include "driver/walloutput.h"
#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/readahead.h"
#include "gedcom/records.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/runlock.h"
#include "platform/stream.h"
#include "platform/terminal.h"
#include "render/textsheet.h"
#include "run/namelines.h"
#include "run/settings.h"
#include "sort/fsort.h"

namespace {

const char* const kReportFileName = "pedigree.rpt";

// A start RIN, or a spouse RIN other than 0, must name an individual of the
// file: anything else would chart a bare sheet.
void checkStartRin(const RecordIndex& index, int32_t rin, const char* gedcomPath) {
  if (rin >= 1 && rin <= index.rin_max) return;
  fprintf(stderr, "No individual with RIN %ld in %s (it has %ld)\n", static_cast<long>(rin),
          gedcomPath, static_cast<long>(index.rin_max));
  endRun(255);
}

// Every file a run over these GEDCOM files writes or deletes in the
// current directory: the reports, the work files, each file's index files
// and the temporary names they are built under, and the outputs (the wall
// charts, the PDF books and the web books) and theirs.
std::vector<std::string> filesOfTheRun(const RunContext& run, int first, int argc, char** argv) {
  std::vector<std::string> files = {kReportFileName,    kIndexReportName, kNameLinesFileName,
                                    kPositionFileName,  kQueueFileName,       kNotesFileName,
                                    kSortedNamesFileName};
  for (int i = first; i < argc; ++i) {
    for (const char* extension : {".gdi", ".gdr", ".gdm"}) {
      std::string name = indexFileName(argv[i], extension);
      files.push_back(name);
      files.push_back(indexTempName(name));
    }
  }
  for (std::string& name : wallChartFiles(first, argc, argv, run.extended)) {
    files.push_back(name);
  }
  for (std::string& name : pdfBookFiles(first, argc, argv, run.extended)) {
    files.push_back(name);
  }
  for (std::string& name : htmlBookFiles(first, argc, argv, run.extended)) {
    files.push_back(name);
  }
  return files;
}

// A GEDCOM file that is one of the files of the run would be truncated or
// replaced by it: the run is refused before it writes anything.  Reports
// are written through links, the other files (the books too) never are.
void refuseInputsTheRunWrites(const RunContext& run, int first, int argc, char** argv) {
  std::vector<std::string> files = filesOfTheRun(run, first, argc, argv);
  for (int i = first; i < argc; ++i) {
    FileStatus input;
    if (!fileStatus(argv[i], input)) continue;  // its open reports it
    for (const std::string& name : files) {
      bool report = name == kReportFileName || name == kIndexReportName;
      FileStatus file;
      if ((report ? fileStatus(name, file) : linkStatus(name, file)) && sameFile(input, file)) {
        fprintf(stderr, "%s would be overwritten by this run\n", argv[i]);
        endRun(255);
      }
    }
  }
}

// A name as the run compares it: without leading "./".
std::string comparedName(std::string name) {
  while (name.size() > 2 && name.compare(0, 2, "./") == 0) name.erase(0, 2);
  return name;
}

// An output (a wall chart, a PDF book or a web book) named as a report, an
// index or a work file of the run, or as another output (or the same file
// under another name) would be overwritten by the run, or overwrite it:
// refused before anything is written.
void refuseOutputOverRunFiles(const std::string& output, const std::vector<std::string>& others) {
  FileStatus outputFile;
  const bool outputThere = fileStatus(output, outputFile);
  for (const std::string& name : others) {
    FileStatus file;
    if (comparedName(output) == comparedName(name) ||
        (outputThere && fileStatus(name, file) && sameFile(outputFile, file))) {
      fflush(stdout);
      fprintf(stderr, "%s would be overwritten by this run\n", output.c_str());
      endRun(255);
    }
  }
}

void refuseBooksOverRunFiles(const RunContext& run, int first, int argc, char** argv) {
  // The run's files end with its outputs: the wall charts, the PDF books,
  // then the web books.  Each output is held against every other file.
  const std::vector<std::string> files = filesOfTheRun(run, first, argc, argv);
  const size_t walls = wallChartFiles(first, argc, argv, run.extended).size();
  const size_t books = pdfBookFiles(first, argc, argv, run.extended).size();
  const size_t pages = htmlBookFiles(first, argc, argv, run.extended).size();
  const size_t outputs = files.size() - walls - books - pages;
  auto othersThan = [&files](size_t from, size_t count) {
    std::vector<std::string> others = files;
    const auto start = others.begin() + static_cast<ptrdiff_t>(from);
    others.erase(start, start + static_cast<ptrdiff_t>(count));
    return others;
  };
  for (int i = first; i < argc; ++i) {
    if (run.extended.wall.given) {
      refuseOutputOverRunFiles(wallChartName(argv[i], run.extended), othersThan(outputs, walls));
    }
    if (run.extended.pdf.given) {
      refuseOutputOverRunFiles(pdfBookName(argv[i], run.extended),
                               othersThan(outputs + walls, books));
    }
    if (run.extended.html.given) {
      refuseOutputOverRunFiles(htmlBookName(argv[i], run.extended),
                               othersThan(outputs + walls + books, pages));
    }
  }
}

// An output file can be made at book: its folder is there and may be written,
// and no directory stands at its name.
void checkOutputFolder(const std::string& book) {
  const size_t slash = book.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : book.substr(0, slash);
  FileStatus there;
  FileStatus folderStatus;
  if ((linkStatus(book, there) && there.isDirectory) || !fileStatus(folder, folderStatus) ||
      !folderStatus.isDirectory || access(folder.c_str(), W_OK | X_OK) != 0) {
    fflush(stdout);
    fprintf(stderr, "Unable to open %s\n", book.c_str());
    endRun(255);
  }
}

// Every file the charts of a GEDCOM file will write (the reports, the
// books, the wall chart) is looked at before the first of them is emptied:
// a run that cannot write one ends with the message its open would give,
// and leaves the reports of the run before as they were.
void checkDestinations(const RunContext& run, const char* gedcomPath) {
  if (!reportCanBeOpened(kReportFileName)) {
    fprintf(stderr, "Unable to open output file %s. Aborting\n", kReportFileName);
    endRun(255);
  }
  if (!reportCanBeOpened(kIndexReportName)) {
    fflush(stdout);
    fprintf(stderr, "Unable to open %s\n", kIndexReportName);
    endRun(255);
  }
  if (run.extended.pdf.given) checkOutputFolder(pdfBookName(gedcomPath, run.extended));
  if (run.extended.wall.given) checkOutputFolder(wallChartName(gedcomPath, run.extended));
  if (run.extended.html.given) checkOutputFolder(htmlBookName(gedcomPath, run.extended));
}

// What one GEDCOM file's charts go to: the chart report (the sheet, kept
// from chart to chart, and the notes pages) and the PDF book when there is
// one.  A report still open when the charts end early is closed unchecked:
// what was written before the failure is in the file.
struct ChartOutput {
  Stream* report = nullptr;
  PdfOutputOwner pdf;  // given up unfinished when the charts end early
  HtmlOutputOwner html;  // the same
  ChartSheet sheet;

  ChartOutput() = default;
  ChartOutput(const ChartOutput&) = delete;
  ChartOutput& operator=(const ChartOutput&) = delete;
  ~ChartOutput() { streamClose(report); }
};

void outputChart(ChartOutput& out, const ChartWalk& walk, const ChartModel& chart) {
  printChartSheet(out.sheet, out.report, walk.run, chart);
  printNotesPages(walk.notes, out.report, walk.run, walk.currentChart);
  pdfOutputChart(out.pdf.get(), chart);
  htmlOutputChart(out.html.get(), chart);
}

// Indexes one GEDCOM file, writes its wall chart (before the reports are
// emptied: a paper the chart does not fit leaves them as they were) and
// makes all of its charts: the first chart for the start person, then one
// for every queued continuation, first in, first out, until the queue is
// read out.  A PDF book gets the file's name index at once, sorted from
// the file's own name lines.
void chartOneFile(const RunContext& run, ChartNumbering& numbering, RecordIndex& index,
                  const PdfRenderer& renderer, const char* gedcomPath) {
  printf("Indexing %s\n", gedcomPath);
  buildIndex(index, gedcomPath);
  openIndex(index, gedcomPath);
  index.rin_max = index.rinCount;
  int32_t startRin = run.settings.startRin;
  int32_t startSpouseRin = run.settings.startSpouseRin;
  if (run.extended.start.given) {
    startRin = resolvePerson(index, run.extended.start.value, gedcomPath);
  }
  if (run.extended.spouse.given) {
    startSpouseRin = resolvePerson(index, run.extended.spouse.value, gedcomPath);
  }
  checkStartRin(index, startRin, gedcomPath);
  if (startSpouseRin != 0) checkStartRin(index, startSpouseRin, gedcomPath);

  checkDestinations(run, gedcomPath);
  writeWallChart(renderer, gedcomPath, index, run, startRin);
  ChartOutput out;
  out.report = streamOpenReport(kReportFileName, run.plainReports());
  if (!out.report) {
    fprintf(stderr, "Unable to open output file %s. Aborting\n", kReportFileName);
    endRun(255);
  }
  out.pdf = pdfOutputOpen(renderer, gedcomPath, index.gedcom.text, run.extended);
  out.html = htmlOutputOpen(gedcomPath, index.gedcom.text, run.extended);
  ChartWalk walk(run, numbering, index);
  createContinuationQueue(walk.files);
  createPositionFile(walk.files, index.rin_max);
  printf("\n");
  openNameLines(walk.nameLines);

  ChartModel chart;  // kept from chart to chart
  makeChart(walk, chart, 4, startRin, startSpouseRin);
  outputChart(out, walk, chart);
  ContinuationRecord next;
  while (readContinuation(walk.files, next, walk.chartsMade - 1)) {
    walk.currentChart = next.newChart;
    walk.currentGeneration = next.generation;
    makeChart(walk, chart, 4, next.personRin, next.spouseRin,
              queuedLiving(walk.queuedLiving, walk.chartsMade - 1));
    outputChart(out, walk, chart);
  }
  printf("\n");

  Stream* report = out.report;
  out.report = nullptr;
  closeWritten(report);
  removeContinuationQueue(walk.files);
  removePositionFile(walk.files);
  closeChartNotes(walk.notes);
  removeListedFile(kNotesFileName);
  closeNameLines(walk.nameLines);
  if (out.pdf || out.html) {
    sortNameLines();
    // The names sorted for the books go with a book that fails.
    try {
      htmlOutputClose(std::move(out.html), walk.bookIndex, index);
      pdfOutputClose(std::move(out.pdf), walk.bookIndex);
    } catch (...) {
      removeListedFile(kSortedNamesFileName);
      throw;
    }
  }
  closeIndex(index, run.settings.deleteIndexFiles != 0);
}

// --list: the persons of every file, no chart, their texts in UTF-8 from
// the file's character set whatever the reports are, control characters
// shown as U+FFFD.  Status 0 when somebody was listed, 1 when nobody
// matched; a file in which nobody matches the text says so.
int listFiles(const RunContext& run, const IndexOptions& indexOptions, int first, int argc,
              char** argv) {
  IndexOptions options = indexOptions;
  options.plain = true;
  const std::string& text = run.extended.list.value;
  RecordIndex index(options);
  indexStartup(index);
  size_t listed = 0;
  for (int i = first; i < argc; ++i) {
    buildIndex(index, argv[i]);
    openIndex(index, argv[i]);
    index.rin_max = index.rinCount;
    if (argc - first > 1) printf("%s\n", argv[i]);
    const size_t found = listPersons(index, text, stdout);
    if (found == 0 && !text.empty()) {
      fflush(stdout);
      fprintf(stderr, "No person matches \"%s\" in %s\n", text.c_str(), argv[i]);
    }
    listed += found;
    closeIndex(index, run.settings.deleteIndexFiles != 0);
  }
  indexShutdownCheck(index);
  return listed > 0 ? 0 : 1;
}

}  // namespace

namespace {

// The run over the command line: the arguments expanded, the options
// scanned into the run's settings, then the charts of every file and the
// name index.
int runSequence(int argc, char** argv, DirectoryLock& lock, const IndexOptions& indexOptions) {
  WildcardExpansion expansion;  // holds argv from here on
  dosWld(expansion, argc, argv);
  RunContext made;
  OptionScanner scanner;
  scanOptions(scanner, made, argc, argv);
  made.today = todayDate();
  made.date = localDate();
  const RunContext& run = made;
  IndexOptions options = indexOptions;
  options.plain = run.plainReports();
  options.firstNameOnly = run.extended.firstName.given;
  const bool books = run.extended.pdf.given || run.extended.html.given;
  options.wholeTexts = (books || run.extended.wall.given) && !run.extended.list.given;
  const int first = scanner.index;

  PdfRenderer renderer = checkPdfOptions(argc - first, run.extended);
  checkHtmlOptions(argc - first, run.extended);
  checkWallOptions(argc - first, run.extended, renderer);
  if (!lockCurrentDirectory(lock)) {
    fputs("Another run is using this directory\n", stderr);
    endRun(255);
  }
  refuseInputsTheRunWrites(run, first, argc, argv);
  if (run.extended.list.given) return listFiles(run, options, first, argc, argv);
  refuseBooksOverRunFiles(run, first, argc, argv);
  printf("Generating chart with options:\n");
  printSettings(run.settings);
  // The index of the file being charted; an early end unwinding past it
  // stops its read-ahead and closes its files.
  RecordIndex index(options);
  indexStartup(index);

  ChartNumbering numbering(run);  // goes on from file to file
  for (int i = first; i < argc; ++i) chartOneFile(run, numbering, index, renderer, argv[i]);

  indexShutdownCheck(index);
  printf("Sorting index file\n");
  // A run with books sorted each file's names for its books: the last
  // file's are sorted already.
  if (!books) sortNameLines();
  return printNameIndex(run) == 0 ? 0 : 255;
}

// What is left to shut down at the end of a run, complete or not, once the
// owners of the run's objects are gone: threads stopped and joined, the
// record index and the name sort back at their start (they hold their
// state in their modules), every stream still open flushed and closed
// (what was written before a failure is in its file), partial files
// removed, the directory let go.
void shutDownRun() {
  closeAllStreams();
  cleanUpAtEnd();
  clearCleanupList();
  fflush(stdout);
  fflush(stderr);
}

}  // namespace

int runAtTop(const std::function<int()>& body) {
  int status;
  try {
    status = body();
  } catch (const RunEnd& end) {
    status = end.status;
  } catch (const std::bad_alloc&) {
    fputs("Out of memory\n", stderr);
    status = 255;
  }
  shutDownRun();
  return status;
}

int runPedigree(int argc, char** argv) { return runPedigree(argc, argv, IndexOptions{}); }

int runPedigree(int argc, char** argv, const IndexOptions& indexOptions) {
  TerminalMessages terminal;  // the last to go: every message of the run passes it
  DirectoryLock lock;         // held until every owner has shut down
  return runAtTop([=, &lock] { return runSequence(argc, argv, lock, indexOptions); });
}
