// The name index pages of the chart book: one line a name, its RIN, chart
// number (a link to the chart's page), birth and death, in columns under
// the page head; the first page carries the destination "index".
#pragma once

#include "chart/model.h"
#include "render/pdfchart.h"

// Where the first line of every index page stands.
double indexLinesTop(BookPages& book);
// The height of entry's line: its texts set to fit their columns, as
// drawIndexRow sets them.  Its chart number is a link when the chart is
// one of book.chartsDrawn.
double indexRowHeight(BookPages& book, const NameIndexEntry& entry);
// Begins index page number (1 for the first), the book's page bookPage.
void beginIndexPage(BookPages& book, int number, int bookPage);
// Draws the next line of the index page being drawn; the page has room
// for it.
void drawIndexRow(BookPages& book, const NameIndexEntry& entry);
