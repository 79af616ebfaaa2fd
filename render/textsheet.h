// The printed chart sheet, the text renderer of a chart: one page of 63
// text rows laid from a fixed template with 15 numbered slots (number 1 at
// the left, its parents 2 and 3, the grandparents 4 to 7, the
// great-grandparents 8 to 15 at the right), between the printer's set-up
// bytes.  The texts of the model go on the sheet as read, in the file's
// character set; names and places are cut to the sheet's fields
// (chart/format.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "chart/model.h"
#include "platform/stream.h"
#include "run/settings.h"

constexpr int kSheetRows = 63;
// A row holds at most this many characters; text put further right is cut.
constexpr int kSheetRowWidth = 169;

// The rows change only through putText, which marks them in rowsChanged
// (bit r for row r), so that laying the template again restores only the
// rows put on since, and in rowsNotAscii once a put has given them a byte
// past ASCII (in UTF-8 text only the characters of those rows are counted).
// A sheet is kept from chart to chart, with the texts its slots are put
// from, so that their storage is reused.
struct ChartSheet {
  std::array<std::string, kSheetRows> rows;
  uint64_t rowsChanged = ~uint64_t{0};
  uint64_t rowsNotAscii = ~uint64_t{0};
  std::string shownName;    // a slot's name with its RIN
  std::string fittedPlace;  // a place cut to its field
};
static_assert(kSheetRows <= 64);

// The rows of every sheet at the start of a chart, trailing blanks included.
const std::array<std::string, kSheetRows>& sheetTemplate();

void layTemplate(ChartSheet& sheet);
// Puts the first min(length, limit) characters of text on the sheet from
// row, column on.  A row grows to hold them, never shrinks.
void putText(ChartSheet& sheet, int row, int column, std::string_view text, size_t limit);
// Puts the whole text.
void putText(ChartSheet& sheet, int row, int column, std::string_view text);

// Lays the template and puts the chart on it: the head (today's date, the
// chart number, the legend when wanted, the note saying where number 1
// stood before), then the slots in order.
void layChartSheet(ChartSheet& sheet, const ChartModel& chart);

// Writes the sheet as laid, every row without its trailing blanks (the
// first character stays), between the set-up bytes of the run's printer,
// then a form feed.
void printSheet(const ChartSheet& sheet, Stream* report, const RunContext& run);
// Lays the chart and writes it.
void printChartSheet(ChartSheet& sheet, Stream* report, const RunContext& run,
                     const ChartModel& chart);
