#include "driver/htmloutput.h"

#include <cstdio>
#include <utility>

#include "chart/entries.h"
#include "driver/nameindex.h"
#include "driver/pdfoutput.h"
#include "gedcom/gedhash.h"
#include "gedcom/recordindex.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "render/htmlbook.h"
#include "text/charset.h"

struct HtmlOutput {
  std::string name;      // the page's name
  std::string tempName;  // where it is written until complete
  std::string gedcomPath;
  Charset charset;        // of the GEDCOM file's texts as the records hold them
  Stream* out = nullptr;  // until the page is closed
  HtmlBook book;
  bool placed = false;  // renamed to its name, complete
};

void HtmlOutputEnd::operator()(HtmlOutput* html) const {
  streamClose(html->out);
  if (!html->placed) removeNow(html->tempName);
  delete html;
}

namespace {

// The index in the order of the sorted name lines: each line's entry as the
// walk gathered it (a line the walk gave no entry is read back from its
// fields), with the person's cross-reference.
struct IndexFeed {
  HtmlOutput& html;
  const BookIndexEntries& entries;
  RecordIndex& index;
};

void addIndexLine(const std::string& line, void* context) {
  IndexFeed& feed = *static_cast<IndexFeed*>(context);
  auto found = feed.entries.byLine.find(line);
  NameIndexEntry entry = found != feed.entries.byLine.end() ? found->second : readNameLine(line);
  decodeBookIndexEntry(entry, feed.html.charset);
  std::string xref;
  appendUtf8(feed.html.charset, rinXref(feed.index, entry.rin), xref);
  addHtmlIndexEntry(feed.html.book, entry, xref);
}

}  // namespace

std::string htmlBookName(const std::string& gedcomPath,
                         const ExtendedSettings& extendedSettings) {
  return outputFileName(extendedSettings.html, gedcomPath, ".html");
}

std::vector<std::string> htmlBookFiles(int first, int argc, char** argv,
                                       const ExtendedSettings& extendedSettings) {
  return outputFiles(extendedSettings.html, first, argc, argv, ".html");
}

void checkHtmlOptions(int gedcomFiles, const ExtendedSettings& extendedSettings) {
  if (!extendedSettings.html.given) return;
  checkOutputNamesOne(extendedSettings.html, "html", "book", gedcomFiles);
}

HtmlOutputOwner htmlOutputOpen(const std::string& gedcomPath, const GedcomText& text,
                               const ExtendedSettings& extendedSettings) {
  if (!extendedSettings.html.given) return nullptr;
  HtmlOutputOwner html(new HtmlOutput);
  html->name = htmlBookName(gedcomPath, extendedSettings);
  html->tempName = outputTempName(html->name);
  html->gedcomPath = gedcomPath;
  html->charset = recordCharset(gedcomPath, text);

  FileStatus there;
  if (!(linkStatus(html->name, there) && there.isDirectory) &&
      addCleanupFile(html->tempName, true)) {
    html->out = streamCreateWorkFile(html->tempName, "wb", kIndexFilePermissions);
  }
  if (!html->out) {
    fflush(stdout);
    fprintf(stderr, "Unable to open %s\n", html->name.c_str());
    endRun(255);
  }
  printf("Writing web book %s\n", html->name.c_str());
  beginHtmlBook(html->book, html->out, "Pedigree charts of " + gedcomPath, gedcomPath);
  return html;
}

void htmlOutputChart(HtmlOutput* html, const ChartModel& chart) {
  if (!html) return;
  addHtmlChart(html->book, bookChartModel(chart, html->charset, html->gedcomPath));
}

void htmlOutputClose(HtmlOutputOwner html, const BookIndexEntries& entries, RecordIndex& index) {
  if (!html) return;
  IndexFeed feed{*html, entries, index};
  readSortedNames(addIndexLine, &feed);
  finishHtmlBook(html->book);
  if (streamClose(std::exchange(html->out, nullptr)) != 0 || !syncToDisk(html->tempName) ||
      !renameFile(html->tempName, html->name)) {
    writeFailure(html->name);
  }
  html->placed = true;
  dropCleanup(html->tempName);
}
