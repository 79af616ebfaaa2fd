#include "render/pdfindex.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace {

constexpr double kIndexSize = 8.5;
constexpr double kMinIndexSize = 6.5;
constexpr double kIndexHeadingSize = 7;
constexpr double kIndexRowPadding = 3.2;

// Columns of the index: left edge and width; the numbers stand right
// aligned in theirs.
struct IndexColumns {
  double name, nameWidth, rin, rinWidth, chart, chartWidth, born, died, dateWidth;
};

IndexColumns indexColumns(const BookPages& book) {
  constexpr double kGap = 14, kRinWidth = 52, kChartWidth = 40, kDateWidth = 118;
  IndexColumns c{};
  c.name = kMargin + 4;
  c.rinWidth = kRinWidth;
  c.chartWidth = kChartWidth;
  c.dateWidth = kDateWidth;
  c.died = book.canvas.width - kMargin - 4 - kDateWidth;
  c.born = c.died - kGap - kDateWidth;
  c.chart = c.born - kGap - kChartWidth;
  c.rin = c.chart - kGap - kRinWidth;
  c.nameWidth = c.rin - kGap - c.name;
  return c;
}

const char* const kIndexHeadings[] = {"NAME", "RIN", "CHART", "BORN", "DIED"};

// The y of the rule under the heads of an index page's columns; its first
// line stands 1 below.
double indexRuleY(BookPages& book) {
  double y = kMargin + kHeadHeight - 4;
  double height = 0;
  for (const char* heading : kIndexHeadings) {
    height =
        std::max(height, shapeText(book.canvas, heading, kBoldFace, kIndexHeadingSize)->height);
  }
  y += height + 2;
  return y;
}

// The texts of one line of the index, set to fit their columns, and the
// height of its row.
struct IndexRow {
  const PdfShapedText *name, *rin, *chart, *born, *died;
  bool linked;
  double height;
};

IndexRow setIndexRow(BookPages& b, const NameIndexEntry& entry) {
  const IndexColumns c = indexColumns(b);
  IndexRow row;
  row.linked = b.chartsDrawn->count(entry.chart) != 0;
  row.name = fitText(b.canvas, entry.name, kPlainFace, kIndexSize, kMinIndexSize, c.nameWidth).text;
  row.rin = fitText(b.canvas, std::to_string(entry.rin), kPlainFace, kIndexSize, kMinIndexSize,
                    c.rinWidth)
                .text;
  row.chart = fitText(b.canvas, std::to_string(entry.chart), kPlainFace, kIndexSize, kMinIndexSize,
                      c.chartWidth, row.linked)
                  .text;
  row.born = fitText(b.canvas, entry.born, kPlainFace, kIndexSize, kMinIndexSize, c.dateWidth).text;
  row.died = fitText(b.canvas, entry.died, kPlainFace, kIndexSize, kMinIndexSize, c.dateWidth).text;
  double h = 0;
  for (const PdfShapedText* cell : {row.name, row.rin, row.chart, row.born, row.died}) {
    h = std::max(h, cell->height);
  }
  row.height = h + kIndexRowPadding;
  return row;
}

}  // namespace

double indexLinesTop(BookPages& book) { return indexRuleY(book) + 1; }

double indexRowHeight(BookPages& book, const NameIndexEntry& entry) {
  return setIndexRow(book, entry).height;
}

void beginIndexPage(BookPages& book, int number, int bookPage) {
  if (number == 1) markDestination(book.canvas, "index");
  drawPageHead(book, "Index of Names", book.gedcomName, "", "page " + std::to_string(bookPage));
  const IndexColumns c = indexColumns(book);
  const double y = kMargin + kHeadHeight - 4;
  const double left[] = {c.name, c.rin, c.chart, c.born, c.died};
  const double width[] = {c.nameWidth, c.rinWidth, c.chartWidth, c.dateWidth, c.dateWidth};
  const bool right[] = {false, true, true, false, false};
  for (size_t k = 0; k < std::size(kIndexHeadings); ++k) {
    const PdfShapedText* text =
        shapeText(book.canvas, kIndexHeadings[k], kBoldFace, kIndexHeadingSize);
    showText(book.canvas, text, right[k] ? left[k] + width[k] - text->width : left[k], y, kMuted);
  }
  const double rule = indexRuleY(book);
  horizontalRule(book.canvas, kMargin, book.canvas.width - kMargin, rule, 0.5, kRule);
  book.indexY = rule + 1;
  book.indexRows = 0;
}

void drawIndexRow(BookPages& b, const NameIndexEntry& entry) {
  const IndexColumns c = indexColumns(b);
  const IndexRow row = setIndexRow(b, entry);
  const double y = b.indexY;
  if (b.indexRows % 2 == 1) {
    cairo_rectangle(b.canvas.cr, kMargin, y, b.canvas.width - 2 * kMargin, row.height);
    fillPath(b.canvas, PdfLayer::Ground, kShade);
  }
  const double textY = y + kIndexRowPadding / 2;
  showText(b.canvas, row.name, c.name, textY, kInk);
  showText(b.canvas, row.rin, c.rin + c.rinWidth - row.rin->width, textY, kMuted);
  const double chartX = c.chart + c.chartWidth - row.chart->width;
  if (row.linked) {
    showLink(b.canvas, row.chart, chartX, textY, pdfChartDest(entry.chart));
  } else {
    showText(b.canvas, row.chart, chartX, textY, kInk);
  }
  showText(b.canvas, row.born, c.born, textY, kInk);
  showText(b.canvas, row.died, c.died, textY, kInk);
  b.indexY += row.height;
  ++b.indexRows;
}
