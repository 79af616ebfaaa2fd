// The program's wall charts, read back: the options and their refusals,
// the file's name, one page or the tiled sheets and their key page, a
// collapsed ancestor drawn once, a hidden person's texts nowhere, and no
// partial file after a failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/pdf_support.h"
#include "support/test_support.h"

namespace {

// Number 1's parents are first cousins: the father's mother (Ahnentafel 5)
// and the mother's father (6) are sister and brother, children of Elder and
// Elda, who stand at 10 and 11 and again at 12 and 13.  Number 1, born in
// 2001 at Hiddenvale, is taken as living.
const char* const kCousins =
    "0 HEAD\n1 CHAR UTF-8\n"
    "0 @I1@ INDI\n1 NAME Nova /Young/\n1 SEX F\n1 BIRT\n2 DATE 2 FEB 2001\n2 PLAC Hiddenvale\n"
    "1 FAMC @F1@\n"
    "0 @I2@ INDI\n1 NAME Adam /Young/\n1 SEX M\n1 BIRT\n2 DATE 1900\n1 DEAT\n2 DATE 1970\n"
    "1 FAMS @F1@\n1 FAMC @F2@\n"
    "0 @I3@ INDI\n1 NAME Bea /Oldham/\n1 SEX F\n1 BIRT\n2 DATE 1902\n1 DEAT\n2 DATE 1980\n"
    "1 FAMS @F1@\n1 FAMC @F3@\n"
    "0 @I4@ INDI\n1 NAME Carl /Young/\n1 SEX M\n1 BIRT\n2 DATE 1870\n1 FAMS @F2@\n"
    "0 @I5@ INDI\n1 NAME Dora /Elderson/\n1 SEX F\n1 BIRT\n2 DATE 1872\n1 FAMS @F2@\n"
    "1 FAMC @F4@\n"
    "0 @I6@ INDI\n1 NAME Emil /Elderson/\n1 SEX M\n1 BIRT\n2 DATE 1874\n1 FAMS @F3@\n"
    "1 FAMC @F4@\n"
    "0 @I7@ INDI\n1 NAME Flora /Oldham/\n1 SEX F\n1 BIRT\n2 DATE 1876\n1 FAMS @F3@\n"
    "0 @I8@ INDI\n1 NAME Elder /Elderson/\n1 SEX M\n1 BIRT\n2 DATE 1840\n2 PLAC Quarrytown\n"
    "1 FAMS @F4@\n"
    "0 @I9@ INDI\n1 NAME Elda /Stone/\n1 SEX F\n1 BIRT\n2 DATE 1842\n2 PLAC Millbrook\n"
    "1 FAMS @F4@\n"
    "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 CHIL @I1@\n"
    "0 @F2@ FAM\n1 HUSB @I4@\n1 WIFE @I5@\n1 CHIL @I2@\n"
    "0 @F3@ FAM\n1 HUSB @I6@\n1 WIFE @I7@\n1 CHIL @I3@\n"
    "0 @F4@ FAM\n1 HUSB @I8@\n1 WIFE @I9@\n1 CHIL @I5@\n1 CHIL @I6@\n"
    "0 TRLR\n";

std::string allText(const std::string& pdf, const std::string& dir) {
  std::string all;
  for (const std::string& page : pageTexts(pdf, dir)) all += page;
  return withoutBlanks(all);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The page sizes pdfinfo gives, in points, rounded.
std::vector<std::pair<long, long>> pageSizes(const std::string& pdf, const std::string& dir) {
  RunResult info = runProgram(tool("pdfinfo"), {"-f", "1", "-l", "100000", pdf}, dir);
  EXPECT_EQ(info.status, 0) << info.err;
  std::vector<std::pair<long, long>> sizes;
  const std::regex size(R"(Page +\d+ size: +([\d.]+) x ([\d.]+) pts)");
  for (std::sregex_iterator it(info.out.begin(), info.out.end(), size), end; it != end; ++it) {
    sizes.push_back({std::lround(std::stod((*it)[1])), std::lround(std::stod((*it)[2]))});
  }
  return sizes;
}

// What a run that failed leaves of its wall chart: nothing.
void expectNoWall(const std::string& dir, const std::string& what) {
  for (const std::string& name : listDir(dir)) {
    EXPECT_EQ(name.find(".pdf"), std::string::npos) << name << " left behind " << what;
    EXPECT_EQ(name.find(".$$$"), std::string::npos) << name << " left behind " << what;
  }
}

TEST(WallRun, RefusedOptionsAndNamesWriteNothing) {
  TempDir dir(false);
  writeFile(dir.file("a.ged"), kCousins);
  writeFile(dir.file("b.ged"), kCousins);
  mkdir(dir.file("sub").c_str(), 0700);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string generations =
      "Option --wall-generations takes a number from 2 to 30 (see --help)\n";
  const Case cases[] = {
      {{"--wall", "--wall-generations=1", "a.ged"}, generations},
      {{"--wall", "--wall-generations=31", "a.ged"}, generations},
      {{"--wall", "--wall-generations=8x", "a.ged"}, generations},
      {{"--wall", "--wall-generations=", "a.ged"}, generations},
      {{"--wall", "--wall-generations=-5", "a.ged"}, generations},
      {{"--wall-generations", "100", "a.ged"}, generations},
      {{"--wall", "--wall-style=round", "a.ged"},
       "Option --wall-style takes tree|fan (see --help)\n"},
      {{"--wall", "--wall-paper=b5", "a.ged"},
       "Option --wall-paper takes fit|a0|a1|a2|a3|letter|a4|tiled-letter|tiled-a4 (see --help)\n"},
      {{"--wall", "--wall-style=fan", "--wall-generations=11", "a.ged"},
       "A fan has at most 10 generations, not 11: ask for fewer or for the tree\n"},
      {{"--wall=w.pdf", "a.ged", "b.ged"},
       "Option --wall=w.pdf names one wall chart: give one GEDCOM file, not 2\n"},
      {{"--wall=a.ged", "a.ged"}, "a.ged would be overwritten by this run\n"},
      {{"--wall=pedigree.ndx", "a.ged"}, "pedigree.ndx would be overwritten by this run\n"},
      {{"--wall=./a.gdi", "a.ged"}, "./a.gdi would be overwritten by this run\n"},
      {{"--pdf=same.pdf", "--wall=same.pdf", "a.ged"},
       "same.pdf would be overwritten by this run\n"},
      {{"--wall=sub", "a.ged"}, "Unable to open sub\n"},
      {{"--wall=missing/w.pdf", "a.ged"}, "Unable to open missing/w.pdf\n"},
  };
  const std::string before = readFile(dir.file("a.ged"));
  for (const Case& c : cases) {
    RunResult run = runPedigree(c.args, dir.path);
    EXPECT_EQ(run.status, 255) << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
  }
  EXPECT_EQ(readFile(dir.file("a.ged")), before);
  expectNoWall(dir.path, "by a refused run");
}

// --wall names the chart after the GEDCOM file, one a file, and changes
// nothing of the reports; the chart is one page, of number 1 of the first
// chart (-r, --start) and the generations asked for.
TEST(WallRun, OneWallChartAFileBesideUnchangedReports) {
  TempDir plain(false), walled(false);
  for (const TempDir* dir : {&plain, &walled}) {
    writeFile(dir->file("a.ged"), ancestry(5, 1990));
    writeFile(dir->file("b.ged"), kCousins);
  }
  ASSERT_EQ(runPedigree({"a.ged", "b.ged"}, plain.path).status, 0);
  RunResult run = runPedigree({"--wall", "a.ged", "b.ged"}, walled.path);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* report : {"pedigree.rpt", "pedigree.ndx"}) {
    EXPECT_EQ(readFile(walled.file(report)), readFile(plain.file(report))) << report;
  }
  EXPECT_NE(run.out.find("Indexing a.ged\nWriting wall chart a-wall.pdf\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Writing wall chart b-wall.pdf\n"), std::string::npos) << run.out;
  std::vector<std::string> names = listDir(walled.path);
  std::vector<std::string> plainNames = listDir(plain.path);
  plainNames.push_back("a-wall.pdf");
  plainNames.push_back("b-wall.pdf");
  std::sort(plainNames.begin(), plainNames.end());
  EXPECT_EQ(names, plainNames);

  RunResult check = runProgram(tool("qpdf"), {"--check", "a-wall.pdf"}, walled.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(pageSizes("a-wall.pdf", walled.path).size(), 1u);
  const std::string text = allText("a-wall.pdf", walled.path);
  for (int k = 1; k < 32; ++k) {
    EXPECT_EQ(count(text, "Person" + std::to_string(k) + "Line"), 1u) << k;
  }

  // Three generations from RIN 2: 2, his parents and grandparents, nobody
  // else.
  RunResult start = runPedigree({"--wall=w.pdf", "--wall-generations=3", "-r", "2", "a.ged"},
                                walled.path);
  ASSERT_EQ(start.status, 0) << start.err;
  const std::string from2 = allText("w.pdf", walled.path);
  for (int k : {2, 4, 5, 8, 9, 10, 11}) {
    EXPECT_EQ(count(from2, "Person" + std::to_string(k) + "Line"), 1u) << k;
  }
  for (int k : {1, 3, 6, 16}) {
    EXPECT_EQ(count(from2, "Person" + std::to_string(k) + "Line"), 0u) << k;
  }
}

// A collapsed ancestor is drawn in full once (the places of birth counted
// in the tree's text: the fan's follows its rings, a character at a
// time); each later place links to the first, in both styles.
TEST(WallRun, ACollapsedAncestorIsDrawnOnceAndLinkedFromHisLaterPlace) {
  for (const char* style : {"tree", "fan"}) {
    TempDir dir(false);
    writeFile(dir.file("f.ged"), kCousins);
    RunResult run =
        runPedigree({"--wall=w.pdf", std::string("--wall-style=") + style, "f.ged"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    RunResult check = runProgram(tool("qpdf"), {"--check", "w.pdf"}, dir.path);
    EXPECT_EQ(check.status, 0) << style << ": " << check.out << check.err;
    if (std::string(style) == "tree") {
      const std::string text = allText("w.pdf", dir.path);
      EXPECT_EQ(count(text, "Quarrytown"), 1u) << text;
      EXPECT_EQ(count(text, "Millbrook"), 1u);
      EXPECT_EQ(count(text, "seeAhnentafel10"), 1u);
      EXPECT_EQ(count(text, "seeAhnentafel11"), 1u);
    }
    BookLinks links = readLinks("w.pdf", dir.path);
    ASSERT_EQ(links.pageObjects.size(), 1u) << style;
    ASSERT_EQ(links.links[0].size(), 2u) << style;
    EXPECT_NE(links.links[0][0], links.links[0][1]) << style;
    for (const std::string& dest : links.links[0]) {
      EXPECT_EQ(links.dests[dest], links.pageObjects[0]) << style << ": " << dest;
    }
  }
}

// With --living=hide, number 1 (born in 2001) shows as "Living" with her
// surname, no given name, date or place.
TEST(WallRun, AHiddenPersonsTextsAreNowhere) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"), kCousins);
  RunResult run = runPedigree({"--wall=w.pdf", "--living=hide", "f.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = allText("w.pdf", dir.path);
  EXPECT_NE(text.find("LivingYoung"), std::string::npos) << text;
  for (const char* hidden : {"Nova", "Hiddenvale", "2001"}) {
    EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_NE(text.find("AdamYoung"), std::string::npos);
}

// The texts are decoded from the file's character set: a Windows-1252
// file's accented names and places read right on the chart.
TEST(WallRun, TextsAreDecodedFromTheFilesCharacterSet) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"),
            "0 HEAD\n1 CHAR ANSI\n0 @I1@ INDI\n1 NAME J\xf6rg /M\xfcller/\n1 BIRT\n2 DATE 1900\n"
            "2 PLAC Z\xfcrich\n1 FAMC @F1@\n0 @I2@ INDI\n1 NAME Ren\xe9 /M\xfcller/\n1 FAMS @F1@\n"
            "0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n0 TRLR\n");
  RunResult run = runPedigree({"--wall=w.pdf", "f.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = allText("w.pdf", dir.path);
  for (const char* shown : {"J\u00f6rgM\u00fcller1", "Z\u00fcrich", "Ren\u00e9M\u00fcller2"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
}

// One page of the paper asked for, or of the chart's own size, or refused
// when the chart's text would not be legible on it; tiled, the key page
// and then the sheets, each of the paper's size, numbered row by row,
// with every person of the chart on one of them at least.
TEST(WallRun, OnePageOrTiledSheetsAfterTheirKeyPage) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"), ancestry(7, 1990));
  struct Case {
    const char* paper;
    long width, height;  // of the page, or of a sheet; 0: the chart's
  };
  for (const Case& c : {Case{"fit", 0, 0}, Case{"a0", 2384, 3370}, Case{"a1", 1684, 2384},
                        Case{"letter", -1, -1}, Case{"tiled-a4", 595, 842},
                        Case{"tiled-letter", 612, 792}}) {
    const std::string paper = c.paper;
    std::filesystem::remove(dir.file("w.pdf"));
    writeFile(dir.file("pedigree.rpt"), "the run before's\n");
    RunResult run = runPedigree({"--wall=w.pdf", "--wall-paper=" + paper, "f.ged"}, dir.path);
    if (c.width < 0) {
      EXPECT_EQ(run.status, 255) << paper;
      EXPECT_NE(run.err.find(" on " + paper + ", below the legible 6 pt"), std::string::npos)
          << run.err;
      EXPECT_EQ(readFile(dir.file("pedigree.rpt")), "the run before's\n");
      expectNoWall(dir.path, "by a refused paper");
      continue;
    }
    ASSERT_EQ(run.status, 0) << paper << ": " << run.err;
    const auto sizes = pageSizes("w.pdf", dir.path);
    const std::vector<std::string> pages = pageTexts("w.pdf", dir.path);
    ASSERT_EQ(pages.size(), sizes.size());
    if (paper.rfind("tiled-", 0) != 0) {
      ASSERT_EQ(sizes.size(), 1u) << paper;
      if (c.width) {
        EXPECT_EQ(std::min(sizes[0].first, sizes[0].second), c.width) << paper;
        EXPECT_EQ(std::max(sizes[0].first, sizes[0].second), c.height) << paper;
      }
      continue;
    }
    ASSERT_GT(sizes.size(), 2u) << paper;
    const size_t sheets = sizes.size() - 1;
    EXPECT_NE(withoutBlanks(pages[0]).find(std::to_string(sheets) + "sheetsin"),
              std::string::npos)
        << pages[0];
    int columns = 0;
    for (size_t k = 1; k < pages.size(); ++k) {
      EXPECT_EQ(std::min(sizes[k].first, sizes[k].second), c.width) << paper << " sheet " << k;
      EXPECT_EQ(std::max(sizes[k].first, sizes[k].second), c.height) << paper << " sheet " << k;
      const std::regex label("sheet " + std::to_string(k) + " of " + std::to_string(sheets) +
                             ": row (\\d+), column (\\d+)");
      std::smatch found;
      ASSERT_TRUE(std::regex_search(pages[k], found, label)) << paper << ": " << pages[k];
      const int row = std::stoi(found[1]), column = std::stoi(found[2]);
      if (row == 1) columns = column;
      EXPECT_EQ(static_cast<size_t>((row - 1) * columns + column), k) << paper;
    }
    EXPECT_EQ(sheets % static_cast<size_t>(columns), 0u) << paper;
    std::string sheetsText;
    for (size_t k = 1; k < pages.size(); ++k) sheetsText += withoutBlanks(pages[k]);
    for (int k = 1; k < 128; ++k) {
      EXPECT_NE(sheetsText.find("Person" + std::to_string(k) + "Line"), std::string::npos)
          << paper << ": " << k;
    }
  }
}

// A wall chart that cannot be written whole (a file size limit that only
// it passes: the index is there already, the report of one chart without
// notes pages is small) ends the run with its message and 255, leaves no
// part of it, and the earlier wall chart as it was.
TEST(WallRun, AFailureWhileTheWallIsWrittenLeavesNoPartOfIt) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"), ancestry(4, 1990));
  const std::vector<std::string> args = {"-n0", "--wall", "--wall-style=fan", "f.ged"};
  RunResult whole = runPedigree(args, dir.path);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string before = readFile(dir.file("f-wall.pdf"));
  const size_t limit = 16 * 512;  // ulimit -f 16, in the shell's blocks of 512 bytes
  ASSERT_GT(before.size(), 2 * limit);
  ASSERT_LT(readFile(dir.file("pedigree.rpt")).size(), limit);
  RunResult run = runLimited("-f 16", dir.path, args);
  EXPECT_EQ(run.status, 255) << run.err;
  // (The sanitizers' runtime may report after it.)
  EXPECT_EQ(run.err.rfind("Unable to write to f-wall.pdf\n", 0), 0u) << run.err;
  EXPECT_EQ(readFile(dir.file("f-wall.pdf")), before);
  for (const std::string& name : listDir(dir.path)) {
    EXPECT_TRUE(name == "f-wall.pdf" || name.find(".pdf") == std::string::npos) << name;
  }
}

}  // namespace
