// The PDF chart book: one landscape page per chart, drawn as a pedigree
// form, then the name index; continuations, repeats and the index's chart
// numbers are links to the charts' pages, and the outline has one bookmark
// per chart and one for the index.
//
// The page of chart N carries the named destination "chartN", the first
// index page "index"; a link may name a chart drawn later.  The fonts are
// DejaVu Sans and Serif (with their condensed faces), embedded.
#pragma once

#include <string>

#include "chart/model.h"
#include "platform/stream.h"
#include "render/paper.h"

struct PdfBook;

// Opens the book at path (created or emptied).  A file that cannot be
// opened prints "Unable to open %s\n" and ends the run.  title is the
// document's title; gedcomName heads every index page.
PdfBook* pdfBookOpen(const std::string& path, Paper paper, const std::string& title,
                     const std::string& gedcomName);
// The same on a stream the caller opened for writing; path stands for it
// in messages.  The book closes it.
PdfBook* pdfBookOpenOn(Stream* out, const std::string& path, Paper paper,
                       const std::string& title, const std::string& gedcomName);
// Adds the page of one chart.  Charts are added before any index entry.
void pdfBookAddChart(PdfBook* book, const ChartModel& chart);
// Adds the next line of the name index, in the index's order; the first
// one starts the index pages.
void pdfBookAddIndexEntry(PdfBook* book, const NameIndexEntry& entry);
// Sets the number of threads that draw the books opened from now on; 0,
// as at first, takes it from the machine.  The book is the same whatever
// the number: for tests and measures.
void pdfBookSetWorkers(unsigned workers);
// Finishes the book (outline, metadata, fonts), closes the file and frees
// the book.  A failure to write any of it prints "Unable to write to %s\n"
// and ends the run.
void pdfBookClose(PdfBook* book);
