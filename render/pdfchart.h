// The chart book's pages as one thread draws them: the head band every
// page has, and the chart page, one landscape page a chart drawn as a
// pedigree form (render/pdfchart.cpp).  The index pages are in
// render/pdfindex.h.
#pragma once

#include <string>
#include <unordered_set>

#include "chart/model.h"
#include "render/pdftext.h"

// Every page's margin, and the height of its head band from the top
// margin to the body.
constexpr double kMargin = 24;
constexpr double kHeadHeight = 44;

// What draws the book's pages on one thread: its canvas and what the
// pages need of the book.
struct BookPages {
  PdfCanvas canvas;
  std::string gedcomName;
  // The charts drawn before the one being drawn, of those it refers to
  // (all of them for the index): their references are links.
  const std::unordered_set<int>* chartsDrawn = nullptr;
  // The index page being drawn: where its next line goes and how many
  // lines it has.
  double indexY = 0;
  int indexRows = 0;
};

// The named destination of chart N's page: "chartN".
std::string pdfChartDest(int chart);

// The head band of every page: a title at the left, a second title at the
// right, a line of smaller text under each, and a rule; the body starts
// kHeadHeight below the top margin.
void drawPageHead(BookPages& book, const std::string& title, const std::string& leftLine,
                  const std::string& rightTitle, const std::string& rightLine);

// Draws the page of chart, and ends it; with firstPage it carries the
// chart's destination.  The references to the charts of chartsDrawn are
// links.
void drawChartPage(BookPages& book, const ChartModel& chart, bool firstPage,
                   const std::unordered_set<int>& chartsDrawn);
