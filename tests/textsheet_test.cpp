// The chart sheet: its template, putting text on it, the head of a chart,
// and its printing.
#include <gtest/gtest.h>

#include "render/textsheet.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

// The printed sheet (rows trimmed, CR LF) between the printer bytes of
// printer type 0, then a form feed.
std::string printed(const std::string& rows) { return '\x0f' + crlf(rows) + "\x12\x0c"; }

std::string printSheetToFile(const ChartSheet& sheet, const RunContext& run = RunContext{}) {
  Stream* s = streamOpen("sheet.rpt", "w");
  printSheet(sheet, s, run);
  EXPECT_EQ(streamClose(s), 0);
  return readFile("sheet.rpt");
}

TEST(ChartSheet, TemplateRowsHaveTheirStoredLengths) {
  const auto& rows = sheetTemplate();
  const size_t lengths[kSheetRows] = {
      0,   71,  77,  121, 77,  77,  77,  77,  130, 130, 100, 100, 100, 100, 100, 89,
      130, 130, 100, 100, 100, 47,  130, 130, 100, 100, 100, 100, 100, 89,  130, 130,
      100, 100, 100, 17,  130, 130, 100, 100, 100, 100, 100, 89,  130, 130, 100, 99,
      100, 47,  130, 130, 100, 99,  100, 99,  100, 89,  130, 130, 100, 99,  100};
  for (int r = 0; r < kSheetRows; ++r) EXPECT_EQ(rows[r].size(), lengths[r]) << "row " << r;
  EXPECT_EQ(rows[1], std::string(57, ' ') + "PEDIGREE CHART");
}

TEST(ChartSheet, BareTemplatePrintsAsStored) {
  TempDir dir;
  ChartSheet sheet;
  layTemplate(sheet);
  EXPECT_EQ(printSheetToFile(sheet),
            printed(readFile(sourcePath("tests/fixtures/bare_sheet.txt"))));
}

TEST(ChartSheet, PrinterBytesOfEachType) {
  TempDir dir;
  const std::string rows = crlf(readFile(sourcePath("tests/fixtures/bare_sheet.txt")));
  const std::string hp = "\x1b&l6D\x1b(8U\x1b(s0P\x1b&k";
  struct Case {
    int16_t type;
    std::string before, after;
  };
  const Case cases[] = {{0, "\x0f", "\x12"}, {1, hp + "2S", hp + "0S"}, {-1, "", ""}};
  for (const Case& c : cases) {
    RunContext run;
    run.settings.printerType = c.type;
    ChartSheet sheet;
    layTemplate(sheet);
    EXPECT_EQ(printSheetToFile(sheet, run), c.before + rows + c.after + "\x0c")
        << "type " << c.type;
  }
}

TEST(ChartSheet, PutTextOverwritesAndGrowsButNeverShrinks) {
  ChartSheet sheet;
  layTemplate(sheet);
  putText(sheet, 35, 13, "Salt Lake City, Utah", 36);  // row 35 is 17 long
  EXPECT_EQ(sheet.rows[35], "    | PLACE: Salt Lake City, Utah");
  putText(sheet, 35, 6, "AB", 36);  // inside the row: the row keeps its length
  EXPECT_EQ(sheet.rows[35], "    | ABACE: Salt Lake City, Utah");
  putText(sheet, 0, 3, "abcdef", 2);
  EXPECT_EQ(sheet.rows[0], "   ab");
  putText(sheet, 2, 160, std::string(20, 'x'), 36);  // cut at the sheet's width
  EXPECT_EQ(sheet.rows[2].size(), static_cast<size_t>(kSheetRowWidth));
}

// In UTF-8 text columns count characters, also on a row that a put has
// just given its first character past ASCII.
TEST(ChartSheet, Utf8ColumnsCountCharacters) {
  textIsUtf8 = true;
  ChartSheet sheet;
  layTemplate(sheet);
  putText(sheet, 35, 13, "\xc3\x85land", 36);  // "Åland"
  putText(sheet, 35, 14, "X", 36);
  EXPECT_EQ(sheet.rows[35], "    | PLACE: \xc3\x85Xand");
  putText(sheet, 35, 20, "\xc3\xa4", 36);  // two blanks filled in before it
  EXPECT_EQ(sheet.rows[35], "    | PLACE: \xc3\x85Xand  \xc3\xa4");
  layTemplate(sheet);
  EXPECT_EQ(sheet.rows[35], sheetTemplate()[35]);
  putText(sheet, 35, 6, "AB", 36);
  EXPECT_EQ(sheet.rows[35], "    | ABACE:     ");
  textIsUtf8 = false;
}

TEST(ChartSheet, HeadTexts) {
  ChartSheet sheet;
  ChartModel chart;
  chart.showLegend = true;
  chart.today = "5 Mar 1996";
  chart.chartNumber = 10000;
  chart.firstChart = 3;
  chart.firstPosition = 9;
  layChartSheet(sheet, chart);
  const auto& rows = sheet.rows;
  EXPECT_EQ(rows[3], std::string(59, ' ') + "5 Mar 1996" + std::string(47, ' ') +
                         "Chart no. 10000");  // ends at column 130
  const std::string note = "Number 1 on this chart is the same as no. 9  on chart no. 3";
  EXPECT_EQ(rows[5], note + std::string(77 - note.size(), ' '));
  EXPECT_EQ(rows[5].size(), 77u);
  EXPECT_EQ(rows[7].substr(0, 19), "   Ordinance Codes:");
  EXPECT_EQ(rows[12].substr(0, 47), "   C=Children's ordinances" + std::string(19, ' ') + "4 ");

  // Chart numbers 0 and below are numbers like any: the note and a
  // continuation show them.
  chart = ChartModel{};
  chart.firstChart = 0;
  chart.firstPosition = 12;
  chart.slots[7].present = true;
  chart.slots[7].continued = true;
  chart.slots[7].continuationChart = 0;
  layChartSheet(sheet, chart);
  EXPECT_EQ(rows[5].substr(0, 59), "Number 1 on this chart is the same as no. 12 on chart no. 0");
  EXPECT_EQ(rows[9].substr(128), "   0");
}

// Laying the template again restores only the rows put on since: every
// row a full chart wrote on comes back, and the next sheet prints bare.
TEST(ChartSheet, ANewSheetShowsNothingOfTheChartBefore) {
  TempDir dir;
  ChartSheet sheet;
  ChartModel full;
  full.showLegend = true;
  full.today = "5 Mar 1996";
  full.firstChart = 2;
  full.firstPosition = 9;
  for (int i = 0; i < kChartSlots; ++i) {
    ChartPerson& p = full.slots[i];
    p.present = true;
    p.rin = 100 + i;
    p.chartName = "Somebody Long Enough To Fill";
    p.birth = {"1 JAN 1900", "Provo, Utah County, Utah, United States"};
    p.marriage = {"2 FEB 1920", "Salt Lake City, Utah"};
    p.death = {"3 MAR 1980", "Ogden, Weber, Utah"};
    p.continued = i >= 7;
    p.continuationChart = 40 + i;
  }
  full.spouse = {true, 99, "", "Wife Of Number One"};
  layChartSheet(sheet, full);
  EXPECT_NE(sheet.rows, sheetTemplate());
  layChartSheet(sheet, ChartModel{});
  EXPECT_EQ(sheet.rows[3], sheetTemplate()[3].substr(0, 116) + "Chart no. 0");
  layTemplate(sheet);
  EXPECT_EQ(sheet.rows, sheetTemplate());
  EXPECT_EQ(printSheetToFile(sheet),
            printed(readFile(sourcePath("tests/fixtures/bare_sheet.txt"))));
}

}  // namespace
