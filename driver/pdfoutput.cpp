#include "driver/pdfoutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <utility>

#include "chart/entries.h"
#include "driver/nameindex.h"
#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/stream.h"
#include "render/pdfmodule.h"
#include "run/settings.h"
#include "text/charset.h"
#include "text/dates.h"
#include "text/utf8.h"

struct PdfOutput {
  const PdfModule* module = nullptr;
  std::string name;      // the book's name
  std::string tempName;  // where it is written until complete
  std::string gedcomPath;
  Charset charset;       // of the GEDCOM file's texts as the records hold them
  PdfBook* book = nullptr;  // until it is closed or given up
  bool placed = false;      // renamed to its name, complete
};

void PdfOutputEnd::operator()(PdfOutput* pdf) const {
  if (pdf->book) pdf->module->abort(pdf->book);
  if (!pdf->placed) removeNow(pdf->tempName);
  delete pdf;
}

namespace {

// The module's interface text is the build's when it holds the same
// characters up to its terminating zero; nothing is read past the first
// difference, nor past the build's own text.
bool sameInterface(const char* moduleInterface) {
  return moduleInterface && strncmp(moduleInterface, kPdfInterfaceOfThisBuild,
                                    strlen(kPdfInterfaceOfThisBuild) + 1) == 0;
}

}  // namespace

const PdfModule* loadPdfModule() {
  std::string error;
  const PdfModule* module = nullptr;
  LoadedModule loaded;
  if (loadModule(kPdfModuleFile, PEDIGREE_MODULE_DIR, loaded, error)) {
    void* entry = moduleSymbol(loaded, kPdfModuleEntry);
    if (!sameInterface(static_cast<const char*>(moduleSymbol(loaded, kPdfModuleInterface)))) {
      error = std::string(kPdfModuleFile) + " belongs to another build of the program";
    } else if (!entry) {
      error = loaded.path + " has no " + kPdfModuleEntry;
    } else {
      module = reinterpret_cast<PdfModuleEntry>(entry)();
      if (!module) error = loaded.path + " gives no table of entry points";
    }
  }
  if (!module) {
    fflush(stdout);
    fprintf(stderr, "Unable to load the PDF chart book module: %s\n", error.c_str());
    endRun(255);
  }
  return module;
}

bool syncToDisk(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

Charset recordCharset(const std::string& gedcomPath, const GedcomText& text) {
  if (text.form != GedcomForm::kBytes || text.decodesLines) return Charset::Utf8;
  Stream* s = streamOpenFile(gedcomPath, "rb");
  if (!s) return Charset::Windows1252;  // the index was just read from it
  Charset charset = gedcomFileCharset(s);
  streamClose(s);
  return charset;
}

namespace {

// A place as the book shows it: the empty levels of a place hierarchy
// ("Dungarvan, , County Wexford, , Ireland" holds places for a parish and
// a province left blank) left out, every other piece as it stands.
std::string shownPlace(const std::string& place) {
  std::string shown;
  size_t start = 0;
  for (;;) {
    size_t comma = place.find(',', start);
    std::string_view piece = std::string_view(place).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t first = piece.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      if (!shown.empty()) shown += ", ";
      shown.append(piece.substr(first, piece.find_last_not_of(' ') - first + 1));
    }
    if (comma == std::string::npos) return shown;
    start = comma + 1;
  }
}

// The book's index in the order of the sorted name lines: each line's
// entry as the walk gathered it, its texts whole (a line the walk gave no
// entry, which a walk that keeps whole texts never leaves, is read back
// from its fields).
struct IndexFeed {
  PdfOutput& pdf;
  BookIndexEntries& entries;
};

void addIndexLine(const std::string& line, void* context) {
  IndexFeed& feed = *static_cast<IndexFeed*>(context);
  PdfOutput& pdf = feed.pdf;
  auto found = feed.entries.byLine.find(line);
  NameIndexEntry entry;
  if (found != feed.entries.byLine.end()) {
    entry = std::move(found->second);
    feed.entries.byLine.erase(found);
  } else {
    entry = readNameLine(line);
  }
  decodeBookIndexEntry(entry, pdf.charset);
  pdf.module->addIndexEntry(pdf.book, entry);
}

}  // namespace

void decodeBookIndexEntry(NameIndexEntry& entry, Charset charset) {
  std::string decoded;
  for (std::string* text : {&entry.name, &entry.born, &entry.died}) {
    decoded.clear();
    appendUtf8(charset, *text, decoded);
    *text = hasControlBytes(decoded) ? withControlsShown(decoded) : std::move(decoded);
  }
  entry.born = readableDate(entry.born);
  entry.died = readableDate(entry.died);
}

void showWholeEvent(ChartEvent& event) {
  // The whole texts where the walk gave them.
  const bool whole = !event.wholeDate.empty() || !event.wholePlace.empty();
  event.date = readableDate(whole ? event.wholeDate : event.date);
  event.place = shownPlace(whole ? event.wholePlace : event.place);
}

ChartModel bookChartModel(const ChartModel& chart, Charset charset,
                          const std::string& gedcomPath) {
  ChartModel decoded = decodeChartModel(chart, charset);
  decoded.gedcomName = gedcomPath;
  for (ChartPerson& person : decoded.slots) {
    for (ChartEvent* event : {&person.birth, &person.marriage, &person.death}) {
      showWholeEvent(*event);
    }
  }
  return decoded;
}

std::string outputFileName(const LongOptionValue& option, const std::string& gedcomPath,
                           const char* ending) {
  return option.value.empty() ? indexFileName(gedcomPath, ending) : option.value;
}

std::string outputTempName(const std::string& name) { return name + ".$$$"; }

std::vector<std::string> outputFiles(const LongOptionValue& option, int first, int argc,
                                     char** argv, const char* ending) {
  std::vector<std::string> files;
  if (!option.given) return files;
  for (int i = first; i < argc; ++i) {
    files.push_back(outputFileName(option, argv[i], ending));
    files.push_back(outputTempName(files.back()));
  }
  return files;
}

std::string pdfBookName(const std::string& gedcomPath,
                        const ExtendedSettings& extendedSettings) {
  return outputFileName(extendedSettings.pdf, gedcomPath, ".pdf");
}

std::vector<std::string> pdfBookFiles(int first, int argc, char** argv,
                                      const ExtendedSettings& extendedSettings) {
  return outputFiles(extendedSettings.pdf, first, argc, argv, ".pdf");
}

void checkOutputNamesOne(const LongOptionValue& option, const char* name, const char* what,
                         int gedcomFiles) {
  if (option.value.empty() || gedcomFiles <= 1) return;
  fflush(stdout);
  fprintf(stderr, "Option --%s=%s names one %s: give one GEDCOM file, not %d\n", name,
          option.value.c_str(), what, gedcomFiles);
  endRun(255);
}

PdfRenderer checkPdfOptions(int gedcomFiles, const ExtendedSettings& extendedSettings) {
  if (!extendedSettings.pdf.given) return {};
  checkOutputNamesOne(extendedSettings.pdf, "pdf", "book", gedcomFiles);
  if (extendedSettings.list.given) return {};
  return {loadPdfModule()};
}

PdfOutputOwner pdfOutputOpen(const PdfRenderer& renderer, const std::string& gedcomPath,
                             const GedcomText& text, const ExtendedSettings& extendedSettings) {
  if (!extendedSettings.pdf.given) return nullptr;
  assert(renderer.module);
  PdfOutputOwner pdf(new PdfOutput);
  pdf->module = renderer.module;
  pdf->name = pdfBookName(gedcomPath, extendedSettings);
  pdf->tempName = outputTempName(pdf->name);
  pdf->gedcomPath = gedcomPath;
  pdf->charset = recordCharset(gedcomPath, text);
  Paper paper = Paper::Letter;
  if (extendedSettings.paper.given) parsePaper(extendedSettings.paper.value, paper);

  FileStatus there;
  Stream* out = nullptr;
  if (!(linkStatus(pdf->name, there) && there.isDirectory) &&
      addCleanupFile(pdf->tempName, true)) {
    out = streamCreateWorkFile(pdf->tempName, "w+b", kIndexFilePermissions);
  }
  if (!out) {
    fflush(stdout);
    fprintf(stderr, "Unable to open %s\n", pdf->name.c_str());
    endRun(255);
  }
  printf("Writing chart book %s\n", pdf->name.c_str());
  pdf->book = pdf->module->openOn(out, pdf->name, paper, "Pedigree charts of " + gedcomPath,
                                  gedcomPath, -1);
  return pdf;
}

void pdfOutputChart(PdfOutput* pdf, const ChartModel& chart) {
  if (!pdf) return;
  pdf->module->addChart(pdf->book, bookChartModel(chart, pdf->charset, pdf->gedcomPath));
}

void pdfOutputClose(PdfOutputOwner pdf, BookIndexEntries& entries) {
  if (!pdf) return;
  IndexFeed feed{*pdf, entries};
  readSortedNames(addIndexLine, &feed);
  // The module frees the book however its close ends.
  pdf->module->close(std::exchange(pdf->book, nullptr));
  if (!syncToDisk(pdf->tempName) || !renameFile(pdf->tempName, pdf->name)) {
    writeFailure(pdf->name);
  }
  pdf->placed = true;
  dropCleanup(pdf->tempName);
}
