// The chart sheet, its template, the layout of a chart on it, and its
// printing.
#include "render/textsheet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "chart/format.h"
#include "platform/checkedwrite.h"
#include "printer/printer.h"
#include "run/settings.h"
#include "text/utf8.h"

namespace {

// Where a slot lies: the row of its name line and the column of the last
// digit of its number.  The name goes on its line from column+3, the
// values of the lines below from column+10.  Slot 1 and the even slots
// (the fathers' places) have marriage lines, the odd slots from 3 on do
// not.
struct ChartSlot {
  int16_t row;
  int16_t column;
};
const ChartSlot slotTable[kChartSlots] = {
    {31, 3},  {19, 3},  {47, 3},  {12, 45}, {26, 45}, {40, 45}, {54, 45}, {8, 87},
    {16, 87}, {22, 87}, {30, 87}, {36, 87}, {44, 87}, {50, 87}, {58, 87},
};

// The lines on which the names stand.
const char kRule38[] = "--------------------------------------";
const char kRule41[] = "-----------------------------------------";
static_assert(sizeof kRule38 - 1 == 38 && sizeof kRule41 - 1 == 41);

// A text of the template and the column of its first character.
struct TemplateText {
  int column;
  const char* text;
};

// A template row: exactly `length` characters, blanks except for its texts.
// Trailing blanks belong to the row (they matter where a value is put
// behind the row's last text).
struct TemplateRow {
  int length;
  TemplateText texts[4];
};

const TemplateRow kTemplateRows[kSheetRows] = {
    {0, {}},  // 0
    {71, {{57, "PEDIGREE CHART"}}},  // 1
    {77, {}},  // 2
    {121, {}},  // 3
    {77, {}},  // 4
    {77, {}},  // 5
    {77, {}},  // 6
    {77, {}},  // 7
    {130, {{87, "8"}, {89, kRule41}}},  // 8
    {130, {{88, "| BORN:"}}},  // 9
    {100, {{88, "| PLACE:"}}},  // 10
    {100, {{88, "| MARR:"}}},  // 11
    {100, {{45, "4"}, {47, kRule41}, {88, "| PLACE:"}}},  // 12
    {100, {{46, "| BORN:"}, {88, "| DIED:"}}},  // 13
    {100, {{46, "| PLACE:"}, {88, "| PLACE:"}}},  // 14
    {89, {{46, "| MARR:"}, {88, "|"}}},  // 15
    {130, {{46, "| PLACE:"}, {87, "9"}, {89, kRule41}}},  // 16
    {130, {{46, "| DIED:"}, {90, "BORN:"}}},  // 17
    {100, {{46, "| PLACE:"}, {90, "PLACE:"}}},  // 18
    {100, {{3, "2"}, {5, kRule41}, {46, "|"}, {90, "DIED:"}}},  // 19
    {100, {{4, "| BORN:"}, {46, "|"}, {90, "PLACE:"}}},  // 20
    {47, {{4, "| PLACE:"}, {46, "|"}}},  // 21
    {130, {{4, "| MARR:"}, {46, "|"}, {86, "10"}, {89, kRule41}}},  // 22
    {130, {{4, "| PLACE:"}, {46, "|"}, {88, "| BORN:"}}},  // 23
    {100, {{4, "| DIED:"}, {46, "|"}, {88, "| PLACE:"}}},  // 24
    {100, {{4, "| PLACE:"}, {46, "|"}, {88, "| MARR:"}}},  // 25
    {100, {{4, "|"}, {45, "5"}, {47, kRule41}, {88, "| PLACE:"}}},  // 26
    {100, {{4, "|"}, {48, "BORN:"}, {88, "| DIED:"}}},  // 27
    {100, {{4, "|"}, {48, "PLACE:"}, {88, "| PLACE:"}}},  // 28
    {89, {{4, "|"}, {48, "DIED:"}, {88, "|"}}},  // 29
    {130, {{4, "|"}, {48, "PLACE:"}, {86, "11"}, {89, kRule41}}},  // 30
    {130, {{3, "1"}, {5, kRule38}, {90, "BORN:"}}},  // 31
    {100, {{4, "| BORN:"}, {90, "PLACE:"}}},  // 32
    {100, {{4, "| PLACE:"}, {90, "DIED:"}}},  // 33
    {100, {{4, "| MARR:"}, {90, "PLACE:"}}},  // 34
    {17, {{4, "| PLACE:"}}},  // 35
    {130, {{4, "| DIED:"}, {86, "12"}, {89, kRule41}}},  // 36
    {130, {{4, "| PLACE:"}, {88, "| BORN:"}}},  // 37
    {100, {{4, "|"}, {5, kRule41}, {88, "| PLACE:"}}},  // 38
    {100, {{4, "| Spouse"}, {88, "| MARR:"}}},  // 39
    {100, {{4, "|"}, {45, "6"}, {47, kRule41}, {88, "| PLACE:"}}},  // 40
    {100, {{4, "|"}, {46, "| BORN:"}, {88, "| DIED:"}}},  // 41
    {100, {{4, "|"}, {46, "| PLACE:"}, {88, "| PLACE:"}}},  // 42
    {89, {{4, "|"}, {46, "| MARR:"}, {88, "|"}}},  // 43
    {130, {{4, "|"}, {46, "| PLACE:"}, {86, "13"}, {89, kRule41}}},  // 44
    {130, {{4, "|"}, {46, "| DIED:"}, {90, "BORN:"}}},  // 45
    {100, {{4, "|"}, {46, "| PLACE:"}, {90, "PLACE:"}}},  // 46
    {99, {{3, "3"}, {5, kRule41}, {46, "|"}, {90, "DIED:"}}},  // 47
    {100, {{6, "BORN:"}, {46, "|"}, {90, "PLACE:"}}},  // 48
    {47, {{6, "PLACE:"}, {46, "|"}}},  // 49
    {130, {{6, "DIED:"}, {46, "|"}, {86, "14"}, {89, kRule41}}},  // 50
    {130, {{6, "PLACE:"}, {46, "|"}, {88, "| BORN:"}}},  // 51
    {100, {{46, "|"}, {88, "| PLACE:"}}},  // 52
    {99, {{46, "|"}, {88, "| MARR:"}}},  // 53
    {100, {{45, "7"}, {47, kRule41}, {88, "| PLACE:"}}},  // 54
    {99, {{48, "BORN:"}, {88, "| DIED:"}}},  // 55
    {100, {{48, "PLACE:"}, {88, "| PLACE:"}}},  // 56
    {89, {{3, "Name and address of submitter:"}, {48, "DIED:"}, {88, "|"}}},  // 57
    {130, {{48, "PLACE:"}, {86, "15"}, {89, kRule41}}},  // 58
    {130, {{90, "BORN:"}}},  // 59
    {100, {{90, "PLACE:"}}},  // 60
    {99, {{90, "DIED:"}}},  // 61
    {100, {{3, "Phone:"}, {90, "PLACE:"}}},  // 62
};

constexpr int kLegendRow = 7;
constexpr int kLegendColumn = 3;

constexpr int kDateRow = 3;
constexpr int kDateColumn = 59;
constexpr int kChartNumberColumn = 116;
constexpr int kNoteRow = 5;
constexpr int kNoteColumn = 0;

}  // namespace

const std::array<std::string, kSheetRows>& sheetTemplate() {
  static const std::array<std::string, kSheetRows> rows = [] {
    std::array<std::string, kSheetRows> laid;
    for (int r = 0; r < kSheetRows; ++r) {
      const TemplateRow& row = kTemplateRows[r];
      std::string text(row.length, ' ');
      for (const TemplateText& t : row.texts) {
        if (t.text) text.replace(t.column, std::char_traits<char>::length(t.text), t.text);
      }
      laid[r] = text;
    }
    return laid;
  }();
  return rows;
}

void layTemplate(ChartSheet& sheet) {
  const std::array<std::string, kSheetRows>& rows = sheetTemplate();
  for (int r = 0; r < kSheetRows; ++r) {
    if (sheet.rowsChanged & (uint64_t{1} << r)) sheet.rows[r] = rows[r];
  }
  sheet.rowsChanged = 0;
  sheet.rowsNotAscii = 0;
}

namespace {

bool isAscii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Bytes put over the row from column on, one byte a character: the row
// grows with blanks to hold them.
void putBytesInRow(std::string& line, size_t column, std::string_view put) {
  if (line.size() < column + put.size()) line.resize(column + put.size(), ' ');
  memcpy(line.data() + column, put.data(), put.size());
}

}  // namespace

// Columns and lengths are characters (chart/format.h): in UTF-8 text the
// characters of the row before column are found by walking the row, unless
// the row is all ASCII; in byte text they are its bytes.
void putText(ChartSheet& sheet, int row, int column, std::string_view text, size_t limit) {
  if (row < 0 || row >= kSheetRows || column < 0 || column >= kSheetRowWidth) return;
  const size_t most = std::min(limit, static_cast<size_t>(kSheetRowWidth - column));
  std::string& line = sheet.rows[row];
  const uint64_t bit = uint64_t{1} << row;
  sheet.rowsChanged |= bit;
  if (!textIsUtf8) {
    putBytesInRow(line, column, text.substr(0, most));
    return;
  }
  const std::string_view put = text.substr(0, utf8PrefixBytes(text, most));
  const bool putAscii = isAscii(put);
  if (!(sheet.rowsNotAscii & bit)) {
    // Characters are bytes in the row as it stands.
    if (putAscii) return putBytesInRow(line, column, put);
    const size_t n = utf8Length(put);
    if (line.size() < column + n) line.resize(column + n, ' ');
    line.replace(column, n, put.data(), put.size());
    sheet.rowsNotAscii |= bit;
    return;
  }
  const size_t n = putAscii ? put.size() : utf8Length(put);
  size_t lineChars = utf8Length(line);
  if (lineChars < column + n) line.append(column + n - lineChars, ' ');
  size_t from = utf8PrefixBytes(line, column);
  size_t replaced = utf8PrefixBytes(std::string_view(line).substr(from), n);
  line.replace(from, replaced, put.data(), put.size());
}

void putText(ChartSheet& sheet, int row, int column, std::string_view text) {
  putText(sheet, row, column, text, text.size());
}

namespace {

void putSheetHead(ChartSheet& sheet, const ChartModel& chart) {
  putText(sheet, kDateRow, kDateColumn, chart.today);
  char number[10 + kNumberBytes];
  char* end = putNumber(putBytes(number, "Chart no. "), chart.chartNumber, 0);
  putText(sheet, kDateRow, kChartNumberColumn, std::string_view(number, end - number));
  if (chart.showLegend) {
    for (int k = 0; k < kLegendLines; ++k)
      putText(sheet, kLegendRow + k, kLegendColumn, kLegendText[k]);
  }
  if (chart.firstPosition != 0) {
    // "Number 1 on this chart is the same as no. %-2d on chart no. %d"
    char note[64 + 2 * kNumberBytes];
    char* end = putBytes(note, "Number 1 on this chart is the same as no. ");
    char* position = end;
    end = putNumber(end, chart.firstPosition, 0);
    if (end - position < 2) *end++ = ' ';
    end = putNumber(putBytes(end, " on chart no. "), chart.firstChart, 0);
    putText(sheet, kNoteRow, kNoteColumn, std::string_view(note, end - note));
  }
}

// The name as the sheet shows it, in a text kept from slot to slot.
const std::string& nameWithRin(ChartSheet& sheet, const std::string& chartName, int32_t rin,
                               bool showRin) {
  std::string& shown = sheet.shownName;
  shown.assign(chartName);
  appendRinMark(shown, rin, showRin);
  return shown;
}

// A place cut to its field, in a text kept from slot to slot.
const std::string& fittedPlace(ChartSheet& sheet, const std::string& place) {
  std::string& fitted = sheet.fittedPlace;
  fitted.clear();
  appendPlaceText(fitted, place, kNameLimit);
  return fitted;
}

// A slot's lines: the name from column+3 of the slot's row; the values
// from column+10 of the rows below: birth date and place, the marriage's
// where the slot has one (the death lines two rows lower there), death
// date and place; for number 1 the spouse eight rows below; for a repeat
// two lines of where the person stands instead of the values; the
// continuation number from column+41 of the row below.
void putSlot(ChartSheet& sheet, const ChartModel& chart, int slotIndex) {
  const ChartPerson& person = chart.slots[slotIndex];
  const int r = slotTable[slotIndex].row;
  const int c = slotTable[slotIndex].column;
  putText(sheet, r, c + 3, nameWithRin(sheet, person.chartName, person.rin, chart.showRin),
          kFieldLimit);
  if (slotIndex == 0 && chart.spouse.present) {
    putText(sheet, r + 8, c + 10,
            nameWithRin(sheet, chart.spouse.chartName, chart.spouse.rin, chart.showRin),
            kFieldLimit);
  }
  if (person.isRepeat) {
    putText(sheet, r + 2, c + 10, "This person is the same person", kFieldLimit);
    char second[32 + 2 * kNumberBytes];  // "as no. %d on chart no. %d"
    char* end = putNumber(putBytes(second, "as no. "), person.repeatPosition, 0);
    end = putNumber(putBytes(end, " on chart no. "), person.repeatChart, 0);
    putText(sheet, r + 3, c + 10, std::string_view(second, end - second));
    return;
  }
  putText(sheet, r + 1, c + 10, person.birth.date, kFieldLimit);
  putText(sheet, r + 2, c + 10, fittedPlace(sheet, person.birth.place), kFieldLimit);
  int deathShift = 0;
  if (slotHasMarriage(slotIndex)) {
    putText(sheet, r + 3, c + 10, person.marriage.date, kFieldLimit);
    putText(sheet, r + 4, c + 10, fittedPlace(sheet, person.marriage.place), kFieldLimit);
    deathShift = 2;
  }
  putText(sheet, r + 3 + deathShift, c + 10, person.death.date, kFieldLimit);
  putText(sheet, r + 4 + deathShift, c + 10, fittedPlace(sheet, person.death.place), kFieldLimit);
  if (person.continued) {
    char number[4 + kNumberBytes];
    char* end = putNumber(number, person.continuationChart, 4);  // "%4d"
    putText(sheet, r + 1, c + 41, std::string_view(number, end - number));
  }
}

}  // namespace

void layChartSheet(ChartSheet& sheet, const ChartModel& chart) {
  layTemplate(sheet);
  putSheetHead(sheet, chart);
  for (int i = 0; i < kChartSlots; ++i) {
    if (chart.slots[i].present) putSlot(sheet, chart, i);
  }
}

namespace {

// A row's length without its trailing blanks, as trimRight leaves it (the
// first character stays): eight blanks at a time, then one by one.
size_t trimmedLength(const std::string& row) {
  size_t end = row.size();
  while (end > 8 && memcmp(row.data() + end - 8, "        ", 8) == 0) end -= 8;
  while (end > 1 && row[end - 1] == ' ') --end;
  return end;
}

}  // namespace

// The rows go to the report together, in one write.
void printSheet(const ChartSheet& sheet, Stream* report, const RunContext& run) {
  std::array<std::string_view, kSheetRows> lines;
  for (int r = 0; r < kSheetRows; ++r) {
    lines[r] = std::string_view(sheet.rows[r]).substr(0, trimmedLength(sheet.rows[r]));
  }
  printerSetup(report, run);
  streamPutLines(report, lines.data(), lines.size());
  printerReset(report, run);
  writeFormFeed(report);
  if (streamWriteFailed(report)) writeFailure(streamName(report));
}

void printChartSheet(ChartSheet& sheet, Stream* report, const RunContext& run,
                     const ChartModel& chart) {
  layChartSheet(sheet, chart);
  printSheet(sheet, report, run);
}
