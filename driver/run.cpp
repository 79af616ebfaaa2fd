#include "driver/run.h"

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
#include "chart/workfiles.h"
#include "driver/nameindex.h"
#include "driver/options.h"
#include "driver/pdfoutput.h"
#include "driver/persons.h"
#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/readahead.h"
#include "gedcom/records.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/runlock.h"
#include "render/textsheet.h"
#include "run/namelines.h"
#include "run/settings.h"
#include "sort/fsort.h"

namespace {

const char* const kReportFileName = "pedigree.rpt";

// A start RIN, or a spouse RIN other than 0, must name an individual of the
// file: anything else would chart a bare sheet.
void checkStartRin(int32_t rin, const char* gedcomPath) {
  if (rin >= 1 && rin <= rin_max) return;
  fprintf(stderr, "No individual with RIN %ld in %s (it has %ld)\n", static_cast<long>(rin),
          gedcomPath, static_cast<long>(rin_max));
  endRun(255);
}

// Every file a run over these GEDCOM files writes or deletes in the
// current directory: the reports, the work files, each file's index files
// and the temporary names they are built under, and the PDF books and
// theirs.
std::vector<std::string> filesOfTheRun(int first, int argc, char** argv) {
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
  for (std::string& name : pdfBookFiles(first, argc, argv)) files.push_back(name);
  return files;
}

// A GEDCOM file that is one of the files of the run would be truncated or
// replaced by it: the run is refused before it writes anything.  Reports
// are written through links, the other files (the PDF books too) never are.
void refuseInputsTheRunWrites(int first, int argc, char** argv) {
  std::vector<std::string> files = filesOfTheRun(first, argc, argv);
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

// A chart in the chart report (its sheet and its notes pages) and in the
// PDF book when there is one.
void outputChart(Stream* report, PdfOutput* pdf, const ChartModel& chart) {
  printChartSheet(report, chart);
  printNotesPages(report);
  pdfOutputChart(pdf, chart);
}

// Indexes one GEDCOM file and makes all of its charts: the first chart for
// the start person, then one for every queued continuation, first in, first
// out, until the queue is read out.  A PDF book gets the file's name index
// at once, sorted from the file's own name lines.
void chartOneFile(const char* gedcomPath, const PdfRenderer& renderer) {
  printf("Indexing %s\n", gedcomPath);
  buildIndex(gedcomPath);
  openIndex(gedcomPath);
  rin_max = rinCount;
  int32_t startRin = runSettings.startRin;
  int32_t startSpouseRin = runSettings.startSpouseRin;
  if (extendedSettings.start.given) {
    startRin = resolvePerson(extendedSettings.start.value, gedcomPath);
  }
  if (extendedSettings.spouse.given) {
    startSpouseRin = resolvePerson(extendedSettings.spouse.value, gedcomPath);
  }
  checkStartRin(startRin, gedcomPath);
  if (startSpouseRin != 0) checkStartRin(startSpouseRin, gedcomPath);

  Stream* report = streamOpenReport(kReportFileName, plainReports());
  if (!report) {
    fprintf(stderr, "Unable to open output file %s. Aborting\n", kReportFileName);
    endRun(255);
  }
  PdfOutputOwner pdf = pdfOutputOpen(renderer, gedcomPath);
  createContinuationQueue();
  createPositionFile();
  todayText = todayDate();
  currentChart = runSettings.startingChart;
  currentGeneration = 1;
  chartsMade = 0;
  printf("\n");
  openNameLines();

  ChartModel chart;  // kept from chart to chart
  makeChart(chart, 4, startRin, startSpouseRin);
  outputChart(report, pdf.get(), chart);
  ContinuationRecord next;
  while (readContinuation(next, chartsMade - 1)) {
    currentChart = next.newChart;
    currentGeneration = next.generation;
    makeChart(chart, 4, next.personRin, next.spouseRin, queuedLiving(chartsMade - 1));
    outputChart(report, pdf.get(), chart);
  }
  printf("\n");

  closeWritten(report);
  removeContinuationQueue();
  removePositionFile();
  closeChartNotes();
  removeListedFile(kNotesFileName);
  closeNameLines();
  if (pdf) {
    sortNameLines();
    pdfOutputClose(std::move(pdf));
  }
  closeIndex(runSettings.deleteIndexFiles != 0);
}

// --list: the persons of every file, no chart.  Status 0 when somebody
// was listed, 1 when nobody matched.
int listFiles(int argc, char** argv) {
  indexStartup();
  size_t listed = 0;
  for (int i = optionIndex; i < argc; ++i) {
    buildIndex(argv[i]);
    openIndex(argv[i]);
    rin_max = rinCount;
    if (argc - optionIndex > 1) printf("%s\n", argv[i]);
    listed += listPersons(extendedSettings.list.value, stdout);
    closeIndex(runSettings.deleteIndexFiles != 0);
  }
  indexShutdownCheck();
  return listed > 0 ? 0 : 1;
}

}  // namespace

namespace {

int runSequence(int argc, char** argv) {
  dosWld(argc, argv);
  scanOptions(argc, argv);
  const PdfRenderer renderer = checkPdfOptions(argc - optionIndex);
  if (!lockCurrentDirectory()) {
    fputs("Another run is using this directory\n", stderr);
    endRun(255);
  }
  refuseInputsTheRunWrites(optionIndex, argc, argv);
  if (extendedSettings.list.given) return listFiles(argc, argv);
  printf("Generating chart with options:\n");
  printSettings();
  indexStartup();

  for (int i = optionIndex; i < argc; ++i) chartOneFile(argv[i], renderer);

  indexShutdownCheck();
  printf("Sorting index file\n");
  // A run with PDF books sorted each file's names for its book: the last
  // file's are sorted already.
  if (!extendedSettings.pdf.given) sortNameLines();
  return printNameIndex() == 0 ? 0 : 255;
}

// What every owner does at the end of a run, complete or not: threads
// stopped and joined, every stream flushed and closed (what was written
// before a failure is in its file), partial files removed.
void shutDownRun() {
  stopReadAhead();
  finishSortingHeldRuns();
  closeAllStreams();
  cleanUpAtEnd();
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

int runPedigree(int argc, char** argv) {
  return runAtTop([=] { return runSequence(argc, argv); });
}

void resetForNextRun() {
  resetWildcards();
  resetIndexForNextRun();
  resetNameLines();
  resetSortForNextRun();
  resetChartNumbering();
  resetWorkFilesForNextRun();
  forgetChartNotes();
  closeAllStreams();
  clearCleanupList();
  unlockCurrentDirectory();

  runSettings = RunSettings{};
  extendedSettings = ExtendedSettings{};
  optionIndex = 1;
  optionPosition = 1;
  optionValue = nullptr;
  optionLetter = 0;
  optionErrors = true;
  currentChart = currentGeneration = chartsMade = 0;
  todayText.clear();
  rin_max = 0;
  lastLineOffset = 0;
  gedcomText = GedcomText{};
  textIsUtf8 = false;
}
