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
// document's title; gedcomName heads every index page.  workers is the
// number of threads that draw it, at most (0: the caller draws it all);
// -1 takes it from the processors the process may use.  The book is the
// same whatever the number: for tests and measures.
PdfBook* pdfBookOpen(const std::string& path, Paper paper, const std::string& title,
                     const std::string& gedcomName, int workers = -1);
// The same on a stream the caller opened for writing; path stands for it
// in messages.  The book closes it.  When the fonts' files cannot be read
// (no descriptor left), "Unable to open the font FONT for %s\n" and the
// run ends, as it does when a font is found unreadable later, while the
// book is drawn: never a book whose texts are boxes.
PdfBook* pdfBookOpenOn(Stream* out, const std::string& path, Paper paper,
                       const std::string& title, const std::string& gedcomName,
                       int workers = -1);
// Adds the page of one chart.  Charts are added before any index entry.
// This and the next may end the run for what went wrong in the book's
// threads (a font found unreadable, memory); the book is then its
// owner's to give up.
void pdfBookAddChart(PdfBook* book, const ChartModel& chart);
// Adds the next line of the name index, in the index's order; the first
// one starts the index pages.
void pdfBookAddIndexEntry(PdfBook* book, const NameIndexEntry& entry);
// Finishes the book (outline, metadata, fonts), closes the file and frees
// the book, also when it fails: a failure to write any of it prints
// "Unable to write to %s\n" and ends the run.
void pdfBookClose(PdfBook* book);
// Gives the book up: its threads are stopped where they are and joined,
// the file is closed as it stands and the book freed.  For an owner whose
// run ends early; the caller removes the file.
void pdfBookAbort(PdfBook* book);
