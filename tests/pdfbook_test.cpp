// The PDF chart book, read back with poppler's and qpdf's tools: a valid
// file, every name in its text, pages of the paper's size with something
// on them, and links and bookmarks that lead to the charts they name.
#include "render/pdfbook.h"
#include "render/pdftext.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/pdf_support.h"
#include "support/test_support.h"

namespace {

// --- A small book ----------------------------------------------------------

ChartPerson person(int32_t rin, const std::string& name, ChartEvent birth = {},
                   ChartEvent death = {}) {
  ChartPerson p;
  p.present = true;
  p.rin = rin;
  p.name = name;
  p.birth = birth;
  p.death = death;
  return p;
}

const std::string kLongName =
    "Bartholomew Fitzwilliam Montgomery-Featherstonehaugh Wolfeschlegelsteinhausen";
const std::string kLongPlace =
    "Sankt Georgen im Schwarzwald, Oberamt Hornberg, Königreich Württemberg, Deutsches Reich";

// Chart 1: number 1 with a spouse; a father whose name and places must be
// set smaller and wrapped; a continuation to chart 2 (made) and one to
// chart 3 (beyond the generation limit, not made).  Chart 2: number 1 stood
// before on chart 1 (its no. 8, generation 4), a repeat of chart 1's no. 3,
// the legend.  Every slot has its Ahnentafel number.
std::vector<ChartModel> sampleCharts() {
  ChartModel one;
  one.chartNumber = 1;
  one.today = "14 Mar 2024";
  one.gedcomName = "family.ged";
  one.slots[0] = person(1, "Élodie Tamsin Marrowby", {"15 JUL 2013", "Little Hollowmere"});
  one.slots[0].marriage = {"2 MAY 2040", "Brackenford"};
  one.spouse = {true, 40, "Søren Brønsted"};
  one.slots[1] = person(2, kLongName, {"ABT 1790", kLongPlace}, {"31 DEC 1870", kLongPlace});
  one.slots[1].marriage = {"BET 1811 AND 1812", kLongPlace};
  one.slots[2] = person(3, "Zoë Dvořák", {"1 JAN 1795", "Praha, Čechy"});
  one.slots[7] = person(8, "Anselm Ødegård", {"1700", "Ålesund"});
  one.slots[7].continued = true;
  one.slots[7].continuationChart = 2;
  one.slots[7].continuationCharted = true;
  one.slots[8] = person(9, "Agnès Lefèvre");
  one.slots[8].continued = true;
  one.slots[8].continuationChart = 3;
  for (int i : {0, 1, 2, 7, 8}) one.slots[i].ahnentafel = std::to_string(i + 1);

  ChartModel two;
  two.chartNumber = 2;
  two.generation = 4;
  two.today = one.today;
  two.gedcomName = one.gedcomName;
  two.showRin = false;
  two.showLegend = true;
  two.firstChart = 1;
  two.firstPosition = 8;
  two.slots[0] = one.slots[7];
  two.slots[0].continued = false;
  two.slots[1] = person(10, "Piotr Nowak", {}, {"1750", "Kraków"});
  two.slots[4] = person(3, "Zoë Dvořák");
  two.slots[4].isRepeat = true;
  two.slots[4].repeatChart = 1;
  two.slots[4].repeatPosition = 3;
  two.slots[1].ahnentafel = "16";
  two.slots[4].ahnentafel = "35";
  return {one, two};
}

std::vector<NameIndexEntry> sampleIndex() {
  return {
      {"Dvořák Zoë", 3, 1, "1 JAN 1795", ""},
      {"Lefèvre Agnès", 9, 1, "", ""},
      {"Marrowby Élodie Tamsin", 1, 1, "15 JUL 2013", ""},
      {"Nowak Piotr", 10, 2, "", "1750"},
      {"Ødegård Anselm", 8, 1, "1700", ""},
  };
}

void writeSampleBook(const std::string& path, Paper paper) {
  PdfBook* book = pdfBookOpen(path, paper, "Pedigree charts of family.ged", "family.ged");
  for (const ChartModel& chart : sampleCharts()) pdfBookAddChart(book, chart);
  for (const NameIndexEntry& entry : sampleIndex()) pdfBookAddIndexEntry(book, entry);
  pdfBookClose(book);
}

// --- The tests -------------------------------------------------------------

TEST(PdfBook, IsAValidPdfWithEveryNameInItsText) {
  TempDir dir;
  writeSampleBook(dir.file("family.pdf"), Paper::Letter);
  RunResult check = runProgram(tool("qpdf"), {"--check", "family.pdf"}, dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.err.find("WARNING"), std::string::npos) << check.err;

  RunResult text = runProgram(tool("pdftotext"), {"-enc", "UTF-8", "family.pdf", "-"}, dir.path);
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string shown = withoutBlanks(text.out);
  for (const std::string& expected : {
           // names with their RINs where the chart shows them, without on chart 2
           std::string("ÉlodieTamsinMarrowby1"), withoutBlanks(kLongName) + "2",
           std::string("ZoëDvořák3"), std::string("AnselmØdegård8"),
           std::string("AgnèsLefèvre9"), std::string("SørenBrønsted40"),
           std::string("PiotrNowak"), withoutBlanks(kLongPlace),
           std::string("BET1811AND1812"), std::string("Praha,Čechy"),
           // continuation, repeat, note, legend, spouse, head
           std::string("continuedonchart2"), std::string("seechart1,no.3"),
           std::string("Number1onthischartisthesameasno.8onchartno.1"),
           std::string("OrdinanceCodes:"), std::string("C=Children'sordinances"),
           std::string("SPOUSEOFNO.1"), std::string("Chart2"), std::string("14Mar2024"),
           std::string("family.ged"), std::string("Generations1–4"),
           std::string("Generations4–7"),
           // the Ahnentafel numbers, repeats' too, on both charts
           std::string("Ahnentafel1"), std::string("Ahnentafel9"), std::string("Ahnentafel16"),
           std::string("Ahnentafel35"),
           // the index
           std::string("IndexofNames"), std::string("MarrowbyÉlodieTamsin"),
           std::string("ØdegårdAnselm"), std::string("15JUL2013")}) {
    EXPECT_NE(shown.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(shown.find("PiotrNowak10"), std::string::npos);
  // Chart 3 is past the generation limit: its tab is not drawn.
  EXPECT_EQ(shown.find("continued"), shown.rfind("continued")) << "one continuation only";
}

TEST(PdfBook, EveryPageIsOfThePaperSizeAndNotBlank) {
  struct Case {
    Paper paper;
    int width, height;  // at 20 pixels an inch
  };
  for (const Case& c : {Case{Paper::Letter, 220, 170}, Case{Paper::A4, 234, 165}}) {
    TempDir dir;
    writeSampleBook(dir.file("book.pdf"), c.paper);
    RunResult render =
        runProgram(tool("pdftoppm"), {"-gray", "-r", "20", "book.pdf", "page"}, dir.path);
    ASSERT_EQ(render.status, 0) << render.err;
    std::vector<std::string> pages;
    for (const std::string& name : listDir(dir.path)) {
      if (name.rfind("page", 0) == 0) pages.push_back(name);
    }
    ASSERT_EQ(pages.size(), 3u) << "two charts and one index page";
    for (const std::string& page : pages) {
      Gray g = readPgm(dir.file(page));
      EXPECT_NEAR(g.width, c.width, 1) << page;
      EXPECT_NEAR(g.height, c.height, 1) << page;
      size_t inked = 0;
      for (unsigned char p : g.pixels) inked += p < 160;
      EXPECT_GT(inked, g.pixels.size() / 100) << page << " is blank";
    }
  }
}

TEST(PdfBook, LinksAndBookmarksLeadToTheChartsTheyName) {
  TempDir dir;
  writeSampleBook(dir.file("family.pdf"), Paper::A4);
  BookLinks book = readLinks("family.pdf", dir.path);
  ASSERT_EQ(book.pageObjects.size(), 3u);

  const std::vector<std::vector<std::string>> bookmarks = {
      {"Chart 1: Élodie Tamsin Marrowby"}, {"Chart 2: Anselm Ødegård"}, {"Index of names"}};
  EXPECT_EQ(book.bookmarks, bookmarks);
  EXPECT_EQ(book.dests["chart1"], book.pageObjects[0]);
  EXPECT_EQ(book.dests["chart2"], book.pageObjects[1]);
  EXPECT_EQ(book.dests["index"], book.pageObjects[2]);
  EXPECT_EQ(book.dests.count("chart3"), 0u) << "chart 3 is not in the book";

  // Chart 1: its continuation to chart 2 (chart 3 is not made: no link).
  // Chart 2: the note on number 1 and the repeat, both back to chart 1.
  // The index: each entry's chart.
  using Links = std::multiset<std::string>;
  EXPECT_EQ(Links(book.links[0].begin(), book.links[0].end()), Links({"chart2"}));
  EXPECT_EQ(Links(book.links[1].begin(), book.links[1].end()), Links({"chart1", "chart1"}));
  Links indexLinks;
  for (const NameIndexEntry& entry : sampleIndex()) {
    indexLinks.insert("chart" + std::to_string(entry.chart));
  }
  EXPECT_EQ(Links(book.links[2].begin(), book.links[2].end()), indexLinks);
}

TEST(PdfBook, IndexRunsOnOverPagesAndTextsStayWhole) {
  // Many index lines, one of them too long for its column: new pages
  // with their heads, the long name wrapped but whole.
  TempDir dir;
  PdfBook* book = pdfBookOpen(dir.file("index.pdf"), Paper::Letter, "t", "many.ged");
  ChartModel chart = sampleCharts()[0];
  pdfBookAddChart(book, chart);
  const std::string longName = kLongName + " " + kLongName + " " + kLongName;
  for (int k = 0; k < 120; ++k) {
    pdfBookAddIndexEntry(book, {k == 60 ? longName : "Name " + std::to_string(k), k, 1, "", ""});
  }
  pdfBookClose(book);

  RunResult text = runProgram(tool("pdftotext"), {"-enc", "UTF-8", "index.pdf", "-"}, dir.path);
  ASSERT_EQ(text.status, 0) << text.err;
  const std::string shown = withoutBlanks(text.out);
  EXPECT_NE(shown.find(withoutBlanks(longName)), std::string::npos);
  EXPECT_NE(shown.find("Name119"), std::string::npos);
  // The index's pages are numbered on from the chart's page.
  EXPECT_NE(shown.find("page4"), std::string::npos) << "120 lines fill more than two pages";
  BookLinks links = readLinks("index.pdf", dir.path);
  size_t indexLinks = 0;
  for (size_t p = 1; p < links.links.size(); ++p) indexLinks += links.links[p].size();
  EXPECT_EQ(indexLinks, 120u);
}

TEST(PdfBook, ALongBookIsOneDocumentWhoseLinksCrossItsParts) {
  // Enough charts for the book to be drawn in several parts: every chart
  // links on to the next and back to the one before, whichever part holds
  // them, and the pages, destinations and bookmarks stay in chart order.
  constexpr int kCharts = 300;
  TempDir dir;
  PdfBook* book = pdfBookOpen(dir.file("long.pdf"), Paper::Letter, "t", "long.ged");
  for (int c = 1; c <= kCharts; ++c) {
    ChartModel chart;
    chart.chartNumber = c;
    chart.today = "14 Mar 2024";
    chart.gedcomName = "long.ged";
    chart.slots[0] = person(c, "Person " + std::to_string(c));
    chart.slots[7] = person(1000 + c, "Ancestor " + std::to_string(c));
    chart.slots[7].continued = true;
    chart.slots[7].continuationChart = c + 1;
    chart.slots[7].continuationCharted = c < kCharts;
    if (c > 1) {
      chart.firstChart = c - 1;
      chart.firstPosition = 8;
    }
    pdfBookAddChart(book, chart);
  }
  for (int c = 1; c <= kCharts; ++c) {
    pdfBookAddIndexEntry(book, {"Person " + std::to_string(c), c, kCharts + 1 - c, "", ""});
  }
  pdfBookClose(book);

  RunResult check = runProgram(tool("qpdf"), {"--check", "long.pdf"}, dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.err.find("WARNING"), std::string::npos) << check.err;
  BookLinks links = readLinks("long.pdf", dir.path);
  ASSERT_GT(links.pageObjects.size(), static_cast<size_t>(kCharts));
  using Links = std::multiset<std::string>;
  Links indexLinks;
  for (int c = 1; c <= kCharts; ++c) {
    const size_t page = static_cast<size_t>(c - 1);
    EXPECT_EQ(links.dests["chart" + std::to_string(c)], links.pageObjects[page]) << c;
    EXPECT_EQ(links.bookmarks[page],
              std::vector<std::string>{"Chart " + std::to_string(c) + ": Person " +
                                       std::to_string(c)});
    Links expected;
    if (c < kCharts) expected.insert("chart" + std::to_string(c + 1));
    if (c > 1) expected.insert("chart" + std::to_string(c - 1));
    EXPECT_EQ(Links(links.links[page].begin(), links.links[page].end()), expected) << c;
    indexLinks.insert("chart" + std::to_string(c));
  }
  EXPECT_EQ(links.dests["index"], links.pageObjects[kCharts]);
  EXPECT_EQ(links.bookmarks[kCharts], std::vector<std::string>{"Index of names"});
  Links shown;
  for (size_t p = kCharts; p < links.links.size(); ++p) {
    shown.insert(links.links[p].begin(), links.links[p].end());
  }
  EXPECT_EQ(shown, indexLinks);
}

// cairo dates a book to the second; the rest of it is its content.
std::string withoutDates(std::string pdf) {
  const std::string key = "/CreationDate (D:";
  for (size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1)) {
    pdf.replace(at, pdf.find(')', at) - at, key);
  }
  return pdf;
}

// What a reader of the book sees: every word and where it stands, and the
// links, destinations and bookmarks of every page, by page.
struct SeenBook {
  std::string words;
  std::vector<std::vector<std::string>> links, bookmarks;
  std::map<std::string, size_t> destPages;
  bool operator==(const SeenBook&) const = default;
};

SeenBook seenBook(const std::string& pdf, const std::string& dir) {
  SeenBook seen;
  RunResult words = runProgram(tool("pdftotext"), {"-bbox", "-enc", "UTF-8", pdf, "-"}, dir);
  EXPECT_EQ(words.status, 0) << words.err;
  seen.words = words.out.substr(words.out.find("<doc>"));
  BookLinks links = readLinks(pdf, dir);
  seen.links = links.links;
  seen.bookmarks = links.bookmarks;
  for (const auto& [name, page] : links.dests) {
    const auto at = std::find(links.pageObjects.begin(), links.pageObjects.end(), page);
    seen.destPages[name] = static_cast<size_t>(at - links.pageObjects.begin());
  }
  return seen;
}

TEST(PdfBook, IsTheSameBookWhateverTheNumberOfThreads) {
  // Charts and index lines enough for several parts of each; index lines
  // of two heights (a name that wraps) so that the pages break unevenly.
  // Drawn by one thread (the caller, or one worker) the book is one PDF,
  // the same to the byte; drawn by three, each draws a PDF of its own
  // and their pages are joined: the same pages, texts, links and outline.
  constexpr int kCharts = 140;
  constexpr int kLines = 2600;
  TempDir dir;
  WorkerLimit threads(3);
  auto write = [&](const std::string& name, int workers) {
    PdfBook* book = pdfBookOpen(dir.file(name), Paper::Letter, "t", "threads.ged", workers);
    for (int c = 1; c <= kCharts; ++c) {
      ChartModel chart = sampleCharts()[0];
      chart.chartNumber = c;
      pdfBookAddChart(book, chart);
    }
    for (int k = 0; k < kLines; ++k) {
      const std::string name =
          k % 97 == 0 ? kLongName + " " + kLongName : "Name " + std::to_string(k);
      pdfBookAddIndexEntry(book, {name, k, 1 + k % (kCharts + 20), "1 JAN 1800", ""});
    }
    pdfBookClose(book);
    return readFile(dir.file(name));
  };
  const std::string none = write("none.pdf", 0);  // the caller draws it all
  const std::string one = write("one.pdf", 1);
  write("three.pdf", 3);
  EXPECT_TRUE(withoutDates(none) == withoutDates(one)) << "books differ";
  EXPECT_TRUE(seenBook("one.pdf", dir.path) == seenBook("three.pdf", dir.path))
      << "books differ";

  RunResult check = runProgram(tool("qpdf"), {"--check", "three.pdf"}, dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  BookLinks links = readLinks("three.pdf", dir.path);
  EXPECT_EQ(links.dests["index"], links.pageObjects[kCharts]);
  size_t indexLinks = 0;
  for (size_t p = kCharts; p < links.links.size(); ++p) indexLinks += links.links[p].size();
  EXPECT_EQ(indexLinks, static_cast<size_t>(kLines - kLines / (kCharts + 20) * 20));
}

// --- Type: one size for each kind of text in a column ----------------------

// A word of a page as pdftotext -bbox gives it: its text and the height of
// its font box, which grows with the size it is set at.
struct PageWord {
  std::string text;
  double height;
};

std::vector<PageWord> pageWords(const std::string& pdf, const std::string& dir, int page) {
  const std::string p = std::to_string(page);
  RunResult out = runProgram(tool("pdftotext"),
                             {"-bbox", "-enc", "UTF-8", "-f", p, "-l", p, pdf, "-"}, dir);
  EXPECT_EQ(out.status, 0) << out.err;
  std::vector<PageWord> words;
  for (size_t at = out.out.find("<word "); at != std::string::npos;
       at = out.out.find("<word ", at + 1)) {
    auto attribute = [&](const char* name) {
      const size_t v = out.out.find(std::string(name) + "=\"", at) + strlen(name) + 2;
      return std::strtod(out.out.c_str() + v, nullptr);
    };
    const size_t open = out.out.find('>', at) + 1;
    words.push_back({out.out.substr(open, out.out.find("</word>", open) - open),
                     attribute("yMax") - attribute("yMin")});
  }
  return words;
}

// The font box of the book's faces is 1.164 of their size.
constexpr double kBoxPerPoint = 1.164;

// Words of the chart's texts, each of one column and one kind; a box's
// texts are of 1 or 6 words, so that the boxes of a column differ.
std::string columnWords(const char* kind, int column, int slot, int count) {
  static const char* const kStems[] = {"Alder", "Bracken", "Corrie", "Dunmore", "Elsworth",
                                       "Fernleigh", "Gorse", "Hawthorn", "Ivybridge"};
  std::string text;
  for (int k = 0; k < count; ++k) {
    text += (k ? " " : "") + std::string(kStems[(slot + k) % 9]) + kind + std::to_string(column);
  }
  return text;
}

TEST(PdfBook, TheBoxesOfAColumnSetEachKindOfTextAtOneLegibleSize) {
  const int kLengths[] = {1, 1, 6};
  ChartModel chart = sampleCharts()[0];
  chart.spouse.present = false;
  for (int i = 0; i < kChartSlots; ++i) {
    const int column = slotGeneration(i);
    ChartPerson& p = chart.slots[i];
    p = person(100 + i, columnWords("n", column, i, kLengths[i % 3]),
               {"1 JAN 1700", columnWords("p", column, i, kLengths[(i + 1) % 3])},
               {"2 FEB 1760", columnWords("p", column, i + 4, kLengths[(i + 2) % 3])});
    p.marriage = {"", columnWords("p", column, i + 2, 1)};
    p.ahnentafel = "633825300114114700748351602688";
  }
  for (Paper paper : {Paper::Letter, Paper::A4}) {
    TempDir dir;
    PdfBook* book = pdfBookOpen(dir.file("type.pdf"), paper, "t", "type.ged", 1);
    pdfBookAddChart(book, chart);
    pdfBookClose(book);

    // Heights by column and kind: one each, none below the legible minimum
    // (names 7 pt, events 6.5 pt).
    std::map<std::string, std::set<double>> heights;
    for (const PageWord& word : pageWords("type.pdf", dir.path, 1)) {
      // "Goresn3" or "Goresn3-107": a word of a name of column 4
      const size_t digit = word.text.find_first_of("0123");
      if (digit < 2 || digit == std::string::npos || !isupper(word.text[0])) continue;
      const std::string key = word.text.substr(digit - 1, 2);
      if (key[0] != 'n' && key[0] != 'p') continue;
      heights[key].insert(std::round(word.height * 100) / 100);
    }
    for (int column = 0; column < kChartGenerations; ++column) {
      for (const char* kind : {"n", "p"}) {
        const std::string key = kind + std::to_string(column);
        ASSERT_EQ(heights[key].size(), 1u) << key << ": " << heights[key].size() << " sizes";
        const double smallest = (*kind == 'n' ? 7.0 : 6.5) * kBoxPerPoint;
        EXPECT_GE(*heights[key].begin(), smallest - 0.02) << key;
      }
    }
    // The long texts shrank their columns; none is cut.
    EXPECT_LT(*heights["n3"].begin(), 8.8 * kBoxPerPoint - 0.1);
    RunResult text = runProgram(tool("pdftotext"), {"-enc", "UTF-8", "type.pdf", "-"}, dir.path);
    const std::string shown = withoutBlanks(text.out);
    for (int i = 0; i < kChartSlots; ++i) {
      const ChartPerson& p = chart.slots[i];
      for (const std::string& whole :
           {p.name + std::to_string(p.rin), p.birth.place, p.marriage.place, p.death.place,
            "Ahnentafel" + p.ahnentafel}) {
        EXPECT_NE(shown.find(withoutBlanks(whole)), std::string::npos) << i << ": " << whole;
      }
    }
  }
}

// A book given up while its threads draw (the run ended early) stops and
// joins them and frees everything: the sanitizer builds see any thread
// left or memory used after.
TEST(PdfBook, AbortedWhileItsThreadsDrawStopsThem) {
  TempDir dir;
  WorkerLimit three(3);
  for (int charts : {0, 20, 300}) {
    PdfBook* book = pdfBookOpen(dir.file("given-up.pdf"), Paper::Letter, "t", "g.ged", 3);
    for (int c = 1; c <= charts; ++c) {
      ChartModel chart = sampleCharts()[c % 2];
      chart.chartNumber = c;
      pdfBookAddChart(book, chart);
    }
    pdfBookAbort(book);
  }
}

// --- Texts set by HarfBuzz or by Pango -------------------------------------

// What a shaped text draws: its measures, glyphs, clusters, fonts and
// underline, or that Pango draws it itself.
std::string drawnAs(const PdfShapedText& t) {
  std::string out = std::to_string(t.width) + " " + std::to_string(t.height) + " " +
                    std::to_string(t.baseline) + (t.layout ? " pango" : "");
  for (const PdfGlyphRun& run : t.runs) {
    out += " | font " + std::to_string(reinterpret_cast<uintptr_t>(run.font)) + " " + run.utf8;
    for (const cairo_glyph_t& g : run.glyphs) {
      out += " " + std::to_string(g.index) + "@" + std::to_string(g.x) + "," + std::to_string(g.y);
    }
    for (const cairo_text_cluster_t& c : run.clusters) {
      out += " " + std::to_string(c.num_bytes) + ":" + std::to_string(c.num_glyphs);
    }
  }
  for (const PdfRect& r : t.underline) {
    out += " _ " + std::to_string(r.x) + " " + std::to_string(r.y) + " " +
           std::to_string(r.width) + " " + std::to_string(r.height);
  }
  return out;
}

// A canvas given the run's faces sets the texts it can with HarfBuzz and
// the rest with Pango; one given none sets them all with Pango.  Each text
// must come out the same to the last glyph position, or the book's bytes
// would change; and Pango is not started for the plain ones.
TEST(PdfBook, TextsSetWithoutPangoAreSetExactlyAsPangoSetsThem) {
  PdfFaces faces, none;
  ASSERT_EQ(pdfCheckFonts(faces), "");
  ASSERT_FALSE(faces.faces.empty());
  PdfCanvas direct, pango;
  for (PdfCanvas* c : {&direct, &pango}) {
    c->width = 792;
    c->height = 612;
  }
  pdfCanvasBeginText(direct, faces);
  pdfCanvasBeginText(pango, none);
  struct Case {
    std::string text;
    bool plain;  // set without Pango (the plain ones come first)
  };
  const Case cases[] = {
      {"Élodie Tamsin Marrowby-1", true},
      {"", true},
      {"BET 1811 AND 1812, Praha, Čechy", true},
      {"Œdipe Ødegård – “fine” ‘office’ … †", true},
      {"AVAWAT Tyrone fluffy", true},  // kerning and ligatures
      {"  two  spaces ", true},
      {"Nguye\u0302\u0303n", false},        // combining marks
      {"山田 太郎", false},                  // glyphs of another font
      {"محمد العلي", false},                // right to left
      {"Иван Петров", false},               // another script
      {"tab\there", false},
      {"Straße\u00adweg x\u200by", false},  // invisible characters
      {"Emoji 😀", false},
      {std::string("bad \xff utf-8"), false},
  };
  const PdfFace* kFaces[] = {&kPlainFace, &kNameFace, &kLabelFace, &kLinkFace, &kTitleFace};
  for (const Case& c : cases) {
    for (const PdfFace* face : kFaces) {
      for (double size : {7.2, 9.8, 15.0}) {
        for (bool underline : {false, true}) {
          for (double wrap : {-1.0, 400.0}) {
            const PdfShapedText* d = shapeText(direct, c.text, *face, size, wrap, underline);
            const PdfShapedText* p = shapeText(pango, c.text, *face, size, wrap, underline);
            EXPECT_EQ(drawnAs(*d), drawnAs(*p)) << c.text << " at " << size;
          }
        }
      }
    }
    if (c.plain) {
      EXPECT_EQ(direct.layout, nullptr) << "Pango started for " << c.text;
    }
  }
  EXPECT_NE(direct.layout, nullptr);
  // Texts wrapped to widths they exceed, broken at spaces, at commas, or
  // within a word too long for a line.
  for (const char* text : {"Number 1 on this chart is the same as no. 8 on chart no. 1",
                           "Sankt Georgen im Schwarzwald, Oberamt Hornberg, Württemberg",
                           "Wolfeschlegelsteinhausenbergerdorff Montgomery-Featherstonehaugh",
                           "before 1607, Upperbury (Saint Ulias) - parish",
                           "5 May 1582, Upperhope, Saint Oselle Parish, Lower Fenwold, Brenmoor",
                           "Mermund Halmund Yarrowstead-44800", "Ab-cd Ef-12 Gh-3x Ij - 4"}) {
    // A line exactly as wide as the width stands on it.
    const PdfShapedText* exact = shapeText(direct, text, kValueFace, 6.5, 1000);
    EXPECT_EQ(drawnAs(*shapeText(direct, text, kValueFace, 6.5, exact->width)),
              drawnAs(*shapeText(pango, text, kValueFace, 6.5, exact->width)));
    for (double wrap = 40; wrap < 200; wrap += 0.37) {
      for (double size : {6.5, 7.2}) {
        const bool underline = size == 7.2;
        EXPECT_EQ(drawnAs(*shapeText(direct, text, kValueFace, size, wrap, underline)),
                  drawnAs(*shapeText(pango, text, kValueFace, size, wrap, underline)))
            << text << " in " << wrap;
      }
    }
  }
  pdfCanvasFree(direct);
  pdfCanvasFree(pango);
}

TEST(PdfBookDeathTest, FailuresToOpenOrWriteEndTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_RUN_EXIT(pdfBookOpen("/nonexistent-dir/book.pdf", Paper::Letter, "t", "g.ged"),
              testing::ExitedWithCode(255), "^Unable to open /nonexistent-dir/book.pdf\n$");
  // /dev/full takes the open and refuses every write.
  EXPECT_RUN_EXIT(
      {
        PdfBook* book = pdfBookOpen("/dev/full", Paper::A4, "t", "g.ged");
        pdfBookAddChart(book, sampleCharts()[0]);
        pdfBookClose(book);
      },
      testing::ExitedWithCode(255), "^Unable to write to /dev/full\n");
}

}  // namespace
