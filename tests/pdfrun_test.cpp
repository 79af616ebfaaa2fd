// The program's PDF chart books, read back: the sample family's book is a
// valid PDF whose pages and links are its charts', texts in the file's
// character set are spelled right, and the text reports do not change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/module.h"
#include "text/dates.h"
#include "support/pdf_support.h"
#include "support/test_support.h"

namespace {

std::string pdfText(const std::string& pdf, const std::string& dir) {
  RunResult text = runProgram(tool("pdftotext"), {"-enc", "UTF-8", pdf, "-"}, dir);
  EXPECT_EQ(text.status, 0) << text.err;
  return withoutBlanks(text.out);
}

// A copy of the sample family in a fresh directory.
struct FamilyRun {
  TempDir dir{false};
  RunResult run;
  explicit FamilyRun(std::vector<std::string> args) {
    writeFile(dir.file("family.ged"), readFile(sourcePath("examples/family.ged")));
    args.push_back("family.ged");
    run = runPedigree(args, dir.path);
    EXPECT_EQ(run.status, 0) << run.err;
  }
};

TEST(PdfRun, SampleFamilyBookHasEveryChartAndNameAndLeavesTheReportsAsTheyAre) {
  FamilyRun plain({});
  FamilyRun pdf({"--pdf"});
  const std::string report = readFile(pdf.dir.file("pedigree.rpt"));
  const std::string ndx = readFile(pdf.dir.file("pedigree.ndx"));
  EXPECT_EQ(report, readFile(plain.dir.file("pedigree.rpt")));
  EXPECT_EQ(ndx, readFile(plain.dir.file("pedigree.ndx")));
  EXPECT_EQ(listDir(pdf.dir.path).size(), listDir(plain.dir.path).size() + 1) << "family.pdf";

  RunResult check = runProgram(tool("qpdf"), {"--check", "family.pdf"}, pdf.dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.err.find("WARNING"), std::string::npos) << check.err;

  // Every name of the index on the index pages (surname first) and on the
  // charts (given names first, with the RIN).
  const std::string text = pdfText("family.pdf", pdf.dir.path);
  const std::vector<std::string> names = indexNames(ndx);
  ASSERT_GT(names.size(), 90u);
  for (const std::string& name : names) {
    EXPECT_NE(text.find(withoutBlanks(name)), std::string::npos) << name;
  }
  EXPECT_NE(text.find("ElowenTamsinMarrowby1"), std::string::npos);
  EXPECT_NE(text.find("UlricMarrowby8"), std::string::npos);

  // One page per chart sheet, in the report's order, then the index.
  BookLinks book = readLinks("family.pdf", pdf.dir.path);
  const size_t charts = sheetsOf(report).size();
  ASSERT_GE(book.pageObjects.size(), charts + 1);
  std::map<std::string, size_t> pageOf;  // page object -> page index
  for (size_t p = 0; p < book.pageObjects.size(); ++p) pageOf[book.pageObjects[p]] = p;
  for (size_t p = 0; p < charts; ++p) {
    const std::string number = std::to_string(p + 1);
    ASSERT_EQ(book.bookmarks[p].size(), 1u) << "page " << p;
    EXPECT_EQ(book.bookmarks[p][0].rfind("Chart " + number + ": ", 0), 0u) << book.bookmarks[p][0];
    EXPECT_EQ(book.dests["chart" + number], book.pageObjects[p]);
  }
  EXPECT_EQ(book.bookmarks[charts], std::vector<std::string>{"Index of names"});

  // Every link leads to a chart page of the number it names; the index
  // links every one of its lines.
  size_t indexLinks = 0;
  for (size_t p = 0; p < book.links.size(); ++p) {
    for (const std::string& dest : book.links[p]) {
      ASSERT_EQ(dest.rfind("chart", 0), 0u) << dest;
      ASSERT_EQ(book.dests.count(dest), 1u) << dest;
      EXPECT_EQ(pageOf[book.dests[dest]], std::stoul(dest.substr(5)) - 1) << dest;
      indexLinks += p >= charts;
    }
  }
  EXPECT_EQ(indexLinks, names.size());
  EXPECT_FALSE(book.links[0].empty()) << "chart 1's continuations";
}

TEST(PdfRun, EveryPageIsOfThePaperSizeAndNotBlank) {
  struct Case {
    const char* paper;
    int width, height;  // at 20 pixels an inch
  };
  for (const Case& c : {Case{"letter", 220, 170}, Case{"a4", 234, 165}}) {
    FamilyRun pdf({"--pdf=book.pdf", std::string("--paper=") + c.paper});
    RunResult render =
        runProgram(tool("pdftoppm"), {"-gray", "-r", "20", "book.pdf", "page"}, pdf.dir.path);
    ASSERT_EQ(render.status, 0) << render.err;
    size_t pages = 0;
    for (const std::string& name : listDir(pdf.dir.path)) {
      if (name.rfind("page", 0) != 0) continue;
      ++pages;
      Gray g = readPgm(pdf.dir.file(name));
      EXPECT_NEAR(g.width, c.width, 1) << c.paper << " " << name;
      EXPECT_NEAR(g.height, c.height, 1) << c.paper << " " << name;
      size_t inked = 0;
      for (unsigned char p : g.pixels) inked += p < 160;
      EXPECT_GT(inked, g.pixels.size() / 100) << name << " is blank";
    }
    EXPECT_GT(pages, 13u) << c.paper;
  }
}

// A son and his father, the names and the son's birth place given by
// `name`, `father` and `place` in the header's character set.
std::string twoGenerations(const std::string& charset, const std::string& name,
                           const std::string& father, const std::string& place) {
  return "0 HEAD\n1 CHAR " + charset +
         "\n0 @I1@ INDI\n1 NAME " + name + "\n1 SEX M\n1 BIRT\n2 DATE 1 JAN 1900\n2 PLAC " +
         place + "\n1 FAMC @F1@\n0 @I2@ INDI\n1 NAME " + father +
         "\n1 SEX M\n1 FAMS @F1@\n0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n0 TRLR\n";
}

TEST(PdfRun, NamesAreDecodedFromTheFilesCharacterSetOneBookAFile) {
  TempDir dir(false);
  // ANSEL puts the diaeresis (0xE8) before its letter.
  writeFile(dir.file("ansel.ged"),
            twoGenerations("ANSEL", "Hans /M\xE8uller/", "Fritz /M\xE8uller/", "K\xE8oln"));
  writeFile(dir.file("utf8.ged"), twoGenerations("UTF-8", "Zoë /Dvořák/", "Jiří /Dvořák/",
                                                 "Plzeň"));
  RunResult run = runPedigree({"--pdf", "--paper", "a4", "ansel.ged", "utf8.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;

  struct Case {
    const char* book;
    std::vector<std::string> shown, absent;
  };
  const Case cases[] = {
      {"ansel.pdf", {"HansMüller1", "FritzMüller2", "Köln", "MüllerHans", "MüllerFritz"},
       {"Dvořák"}},
      {"utf8.pdf", {"ZoëDvořák1", "JiříDvořák2", "Plzeň", "DvořákZoë", "DvořákJiří"},
       {"Müller"}},
  };
  auto checkBooks = [&](const char* options) {
    for (const Case& c : cases) {
      const std::string text = pdfText(c.book, dir.path);
      for (const std::string& s : c.shown) {
        EXPECT_NE(text.find(s), std::string::npos) << options << c.book << s;
      }
      for (const std::string& s : c.absent) {
        EXPECT_EQ(text.find(s), std::string::npos) << options << c.book << s;
      }
    }
  };
  checkBooks("--pdf");
  // The name index report holds the last file's names, as without --pdf.
  const std::string ndx = readFile(dir.file("pedigree.ndx"));
  EXPECT_NE(ndx.find("Dvořák Zoë"), std::string::npos);
  EXPECT_EQ(ndx.find("uller"), std::string::npos);
  // With --plain the records' texts come decoded already: the same books.
  run = runPedigree({"--pdf", "--plain", "ansel.ged", "utf8.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  checkBooks("--pdf --plain");
}

TEST(PdfRun, RefusedBookNames) {
  TempDir dir(false);
  writeFile(dir.file("a.ged"), twoGenerations("ASCII", "Ann /Lee/", "Tom /Lee/", "Leeds"));
  writeFile(dir.file("b.ged"), twoGenerations("ASCII", "Bo /Ek/", "Per /Ek/", "Lund"));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--pdf=book.pdf", "a.ged", "b.ged"},
       "Option --pdf=book.pdf names one book: give one GEDCOM file, not 2\n"},
      {{"--pdf=a.ged", "a.ged"}, "a.ged would be overwritten by this run\n"},
      {{"--pdf=sub", "a.ged"}, "Unable to open sub\n"},
  };
  mkdir(dir.file("sub").c_str(), 0700);
  const std::string before = readFile(dir.file("a.ged"));
  for (const Case& c : cases) {
    RunResult run = runPedigree(c.args, dir.path);
    EXPECT_EQ(run.status, 255) << c.args[0];
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(readFile(dir.file("a.ged")), before);
  for (const std::string& name : listDir(dir.path)) {
    EXPECT_EQ(name.find(".pdf"), std::string::npos) << name << " left behind";
  }
}

// The renderer is a module the program loads for --pdf alone: the program
// needs none of its libraries, finds the module beside itself or in its
// install's lib/pedigree (wherever the install was moved), and refuses a
// module that is not the file its build made, or of another build, before
// writing anything (and before the loader maps it).
TEST(PdfRun, RendererIsAModuleLoadedOnlyForABook) {
  RunResult libraries = runProgram(tool("ldd"), {PEDIGREE_BIN}, ".");
  EXPECT_EQ(libraries.status, 0) << libraries.err;
  for (const char* name : {"cairo", "pango", "fontconfig", "freetype", "glib"}) {
    EXPECT_EQ(libraries.out.find(name), std::string::npos) << name << " in\n" << libraries.out;
  }

  namespace fs = std::filesystem;
  const std::string built =
      readFile((fs::path(PEDIGREE_BIN).parent_path() / "pedigree-pdf.so").string());
  const std::string builtRecord =
      readFile((fs::path(PEDIGREE_BIN).parent_path() / "pedigree-pdf.so.id").string());
  TempDir prefix(false);
  struct Case {
    std::string program;  // where the program is copied, under prefix
    std::string module;   // where the module is, "" for nowhere
    std::string moduleBytes;
    std::string record;   // the module's record beside it; "-" for none
    std::string why;      // what the refusal says, after the module's path
  };
  const Case cases[] = {
      {"moved/bin/pedigree", "moved/lib/pedigree/pedigree-pdf.so", built, builtRecord, ""},
      {"alone/pedigree", "", "", "", " is in neither "},
      {"broken/pedigree", "broken/pedigree-pdf.so", "not a library", builtRecord,
       " is 13 bytes, not the "},
      {"cut/pedigree", "cut/pedigree-pdf.so", built.substr(0, built.size() / 2), builtRecord,
       " bytes, not the "},
      {"changed/pedigree", "changed/pedigree-pdf.so",
       built.substr(0, built.size() - 1) + static_cast<char>(built.back() ^ 1), builtRecord,
       " is not the file its build made"},
      {"unrecorded/pedigree", "unrecorded/pedigree-pdf.so", built, "-", ".id: No such file"},
      {"foreign/pedigree", "foreign/pedigree-pdf.so", readFile(PDF_FOREIGN_MODULE),
       readFile(std::string(PDF_FOREIGN_MODULE) + ".id"),
       "pedigree-pdf.so belongs to another build of the program"},
  };
  for (const Case& c : cases) {
    fs::path program = prefix.path / fs::path(c.program);
    fs::create_directories(program.parent_path());
    fs::copy_file(PEDIGREE_BIN, program);
    if (!c.module.empty()) {
      fs::path to = prefix.path / fs::path(c.module);
      fs::create_directories(to.parent_path());
      writeFile(to, c.moduleBytes);
      if (c.record != "-") writeFile(to.string() + ".id", c.record);
    }
    TempDir dir(false);
    writeFile(dir.file("a.ged"), twoGenerations("ASCII", "Ann /Lee/", "Tom /Lee/", "Leeds"));
    RunResult run = runProgram(program, {"--pdf", "a.ged"}, dir.path);
    if (c.why.empty()) {
      EXPECT_EQ(run.status, 0) << c.program << ": " << run.err;
      EXPECT_TRUE(fs::exists(dir.file("a.pdf"))) << c.program;
    } else {
      EXPECT_EQ(run.status, 255) << c.program << ": " << run.err;
      EXPECT_EQ(run.err.rfind("Unable to load the PDF chart book module: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
      EXPECT_EQ(run.err.back(), '\n');
      EXPECT_EQ(listDir(dir.path), std::vector<std::string>{"a.ged"}) << c.program;
      EXPECT_EQ(run.out, "") << c.program;
    }
  }
}

TEST(PdfRun, ModuleRecordsHashAsSha256) {
  struct Case {
    std::string bytes, sum;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{63}, size_t{1000}}) {
      Sha256 hash;
      sha256Begin(hash);
      for (size_t at = 0; at < c.bytes.size(); at += piece) {
        sha256Add(hash, c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
      }
      EXPECT_EQ(sha256Hex(hash), c.sum) << c.bytes.size() << " bytes in pieces of " << piece;
    }
  }
}

// The Ahnentafel numbers a page shows, in the order of its text.
std::vector<std::string> ahnentafelNumbers(const std::string& page) {
  std::vector<std::string> numbers;
  const std::regex shown("Ahnentafel\\s+([0-9]+)");
  for (std::sregex_iterator at(page.begin(), page.end(), shown), end; at != end; ++at) {
    numbers.push_back((*at)[1]);
  }
  return numbers;
}

std::vector<std::string> sorted(std::vector<std::string> numbers) {
  std::sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return numbers;
}

std::vector<std::string> decimals(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<std::string> numbers;
  for (auto [from, to] : ranges) {
    for (int k = from; k <= to; ++k) numbers.push_back(std::to_string(k));
  }
  return numbers;
}

// The complete ancestry numbers its people as the Ahnentafel does (person
// k is Person<k>): every chart's boxes show their people's numbers, counted
// on across the continuation charts, and its header their generations.
TEST(PdfRun, AhnentafelNumbersAndGenerationsGoOnAcrossTheCharts) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"), ancestry(8));
  {
    const RunResult run = runPedigree({"--pdf", "f.ged"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const size_t charts = sheetsOf(readFile(dir.file("pedigree.rpt"))).size();
  ASSERT_EQ(charts, 1u + 8u + 64u);
  const std::vector<std::string> pages = pageTexts("f.pdf", dir.path);
  ASSERT_GT(pages.size(), charts);

  EXPECT_EQ(sorted(ahnentafelNumbers(pages[0])), decimals({{1, 15}}));
  // Chart 2 continues chart 1's no. 8, chart 10 chart 2's no. 8 (64).
  EXPECT_EQ(sorted(ahnentafelNumbers(pages[1])),
            decimals({{8, 8}, {16, 17}, {32, 35}, {64, 71}}));
  EXPECT_EQ(sorted(ahnentafelNumbers(pages[9])), decimals({{64, 64}, {128, 129}}));
  for (size_t p = 0; p < charts; ++p) {
    const std::vector<std::string> numbers = ahnentafelNumbers(pages[p]);
    ASSERT_FALSE(numbers.empty()) << "chart " << p + 1;
    // Every box's number is its person's; the lowest is number 1's, whose
    // binary digits are the chart's first generation.
    const unsigned first = static_cast<unsigned>(std::stoul(sorted(numbers)[0]));
    const int generation = 32 - __builtin_clz(first);
    const std::string header =
        "Generations " + std::to_string(generation) + "–" + std::to_string(generation + 3);
    EXPECT_NE(pages[p].find(header), std::string::npos) << "chart " << p + 1 << ": " << header;
    const std::string shown = withoutBlanks(pages[p]);
    for (const std::string& number : numbers) {
      EXPECT_NE(shown.find("Person" + number + "Line"), std::string::npos) << number;
    }
  }
  EXPECT_NE(pages[1].find("Generations 4–7"), std::string::npos);
  EXPECT_NE(pages[9].find("Generations 7–10"), std::string::npos);
}

// A chain of 100 fathers: the last is number 2^99 of the first chart,
// shown whole on the last chart with his son, grandfather and great-
// grandfather, generations 97 to 100.
TEST(PdfRun, AhnentafelNumbersAreWholeAtAnySize) {
  std::string ged = "0 HEAD\n1 CHAR ASCII\n";
  constexpr int kFathers = 100;
  for (int k = 1; k <= kFathers; ++k) {
    const std::string n = std::to_string(k);
    ged += "0 @I" + n + "@ INDI\n1 NAME Father" + n + " /Chain/\n1 SEX M\n";
    if (k < kFathers) ged += "1 FAMC @F" + n + "@\n";
    if (k > 1) ged += "1 FAMS @F" + std::to_string(k - 1) + "@\n";
  }
  for (int k = 1; k < kFathers; ++k) {
    ged += "0 @F" + std::to_string(k) + "@ FAM\n1 HUSB @I" + std::to_string(k + 1) +
           "@\n1 CHIL @I" + std::to_string(k) + "@\n";
  }
  TempDir dir(false);
  writeFile(dir.file("f.ged"), ged + "0 TRLR\n");
  {
    const RunResult run = runPedigree({"--pdf", "f.ged"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const int charts = static_cast<int>(sheetsOf(readFile(dir.file("pedigree.rpt"))).size());
  ASSERT_EQ(charts, 33);  // fathers 1-4, then three more on each chart

  const std::vector<std::string> pages = pageTexts("f.pdf", dir.path);
  ASSERT_GT(pages.size(), static_cast<size_t>(charts));
  EXPECT_EQ(sorted(ahnentafelNumbers(pages[charts - 1])),
            (std::vector<std::string>{"79228162514264337593543950336",
                                      "158456325028528675187087900672",
                                      "316912650057057350374175801344",
                                      "633825300114114700748351602688"}));
  EXPECT_NE(pages[charts - 1].find("Father100 Chain"), std::string::npos);
  EXPECT_NE(pages[charts - 1].find("Generations 97–100"), std::string::npos);
}

// A continuation past the generation limit (-m) is numbered on the text
// sheet but names no chart in the book: the book's continuations are
// those it holds, each a link.
TEST(PdfRun, TheBookNamesNoChartPastTheGenerationLimit) {
  struct Case {
    const char* limit;
    size_t charts;
    std::vector<size_t> continuations;  // per chart page
  };
  const Case cases[] = {
      {"-m2", 1, {0}},
      {"-m6", 9, {8, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TempDir dir(false);
    writeFile(dir.file("f.ged"), ancestry(8));
    ASSERT_EQ(runPedigree({c.limit, "--pdf", "f.ged"}, dir.path).status, 0) << c.limit;
    const std::vector<Sheet> sheets = sheetsOf(readFile(dir.file("pedigree.rpt")));
    ASSERT_EQ(sheets.size(), c.charts) << c.limit;
    BookLinks book = readLinks("f.pdf", dir.path);
    for (size_t p = 0; p < c.charts; ++p) {
      const std::string number = std::to_string(p + 1);
      RunResult page = runProgram(tool("pdftotext"),
                                  {"-enc", "UTF-8", "-f", number, "-l", number, "f.pdf", "-"},
                                  dir.path);
      size_t shown = 0;
      for (size_t at = 0; (at = page.out.find("continued", at)) != std::string::npos; ++at) {
        ++shown;
      }
      EXPECT_EQ(shown, c.continuations[p]) << c.limit << " chart " << number;
      size_t onward = 0;
      for (const std::string& dest : book.links[p]) {
        ASSERT_EQ(book.dests.count(dest), 1u) << c.limit << ": " << dest;
        onward += std::stoul(dest.substr(5)) > p + 1;
      }
      EXPECT_EQ(onward, c.continuations[p]) << c.limit << " chart " << number;
    }
  }
}

// What a run that failed leaves of its book: nothing.
void expectNoBook(const std::string& dir, const std::string& what) {
  for (const std::string& name : listDir(dir)) {
    EXPECT_EQ(name.find(".pdf"), std::string::npos) << name << " left behind " << what;
  }
}

// A failure while the book's threads draw (a file size limit reached by
// the report or the book) ends the run with its message and 255, the
// threads joined and the partial book removed, never by a signal.
TEST(PdfRun, AFailureWhileTheBookIsDrawnEndsTheRunWithoutTheBook) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"), ancestry(12));
  for (const char* limit : {"-f 600", "-f 1500", "-f 3000"}) {
    for (const std::string& name : listDir(dir.path)) {
      if (name != "f.ged" && name.find(".gd") == std::string::npos) {
        std::filesystem::remove(dir.file(name));
      }
    }
    RunResult run = runLimited(limit, dir.path, {"--pdf", "f.ged"});
    EXPECT_EQ(run.status, 255) << limit << ": " << run.err;
    EXPECT_NE(run.err.find("Unable to write to "), std::string::npos) << limit << ": " << run.err;
    expectNoBook(dir.path, limit);
  }
}

// Fonts that cannot be opened (no file descriptor left for them) end the
// run with a message and 255, or the book is made whole: never a book of
// empty boxes with status 0.  Limits from too few for the index to too
// many to matter: the fonts are the first to fail at one of them (one or
// two limits), unless a work file the run opens and closes meanwhile
// takes their descriptor, as it may on a loaded machine: the limits are
// tried again then, a few rounds at most.  The charts are many enough
// that the book's first fonts are opened while the run still holds its
// work files, also on one CPU, where the book's thread draws only when
// the run's thread gives way: a small book is drawn after they are closed.
TEST(PdfRun, FontsThatCannotBeOpenedEndTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to report";
#endif
  TempDir dir(false);
  writeFile(dir.file("f.ged"), ancestry(11));
  {
    const RunResult run = runPedigree({"--pdf", "f.ged"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  const std::string whole = pdfText("f.pdf", dir.path);
  bool fontsFailed = false;
  for (int round = 0; round < 4 && !fontsFailed; ++round) {
    for (int files = 10; files <= 30; ++files) {
      std::filesystem::remove(dir.file("f.pdf"));
      RunResult run = runLimited("-n " + std::to_string(files), dir.path, {"--pdf", "f.ged"});
      const std::string limit = "ulimit -n " + std::to_string(files);
      if (run.status == 0) {
        EXPECT_TRUE(pdfText("f.pdf", dir.path) == whole) << limit << ": not the whole book";
        continue;
      }
      EXPECT_EQ(run.status, 255) << limit << ": " << run.err;
      expectNoBook(dir.path, limit);
      if (run.err.find("Unable to open the font DejaVu ") != std::string::npos) {
        EXPECT_NE(run.err.find(" for f.pdf\n"), std::string::npos) << run.err;
        fontsFailed = true;
      }
    }
  }
  EXPECT_TRUE(fontsFailed) << "no limit reached the fonts";
}


// Memory that cannot be had for the book (an address-space limit that
// leaves too little for its threads and fonts) is "Out of memory", 255,
// with no partial book and none of the book's work files; or the book is
// whole.
TEST(PdfRun, AnAddressSpaceLimitLeavesNoPartOfTheBook) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
  TempDir dir(false);
  writeFile(dir.file("f.ged"), readFile(sourcePath("examples/family.ged")));
  for (const char* limit : {"-v 200000", "-v 300000", "-v 500000"}) {
    RunResult run = runLimited(limit, dir.path, {"--pdf", "f.ged"});
    if (run.status == 0) continue;
    EXPECT_EQ(run.status, 255) << limit << ": " << run.err;
    expectNoBook(dir.path, limit);
    for (const std::string& name : listDir(dir.path)) {
      EXPECT_EQ(name.find(".$$$"), std::string::npos) << limit << ": " << name << " left";
    }
  }
}


// The x of the first word of a page (pdftotext -bbox) whose text is word,
// -1 when there is none.
double wordX(const std::string& bbox, const std::string& word) {
  const std::regex pattern("<word xMin=\"([0-9.]+)\"[^>]*>" + word + "</word>");
  std::smatch match;
  return std::regex_search(bbox, match, pattern) ? std::stod(match[1]) : -1;
}

// A French file: the book shows its long place, its two-date range and its
// French-calendar date whole, and a 44-character name whole in its index;
// the text reports keep their fields' cuts.  The index's columns are the
// record's: a birth date holding a run of blanks leaves the death date
// under DIED, a control character in a name shows as U+FFFD.
TEST(PdfRun, TheBookShowsTheTextsWholeAndTheReportsKeepTheirCuts) {
  const std::string place = ", Versailles, 78646, Yvelines, Île-de-France, FRANCE";
  const std::string range = "BET 31 DEC 1997 AND 1 JAN 1998";
  const std::string french = "@#DFRENCH R@ 2 PLUV 10";
  const std::string indexName = "de Bourbon-Penthièvre Marie-Adélaïde Louison";
  TempDir dir(false);
  writeFile(dir.file("f.ged"),
            "0 HEAD\n1 CHAR UTF-8\n"
            "0 @I1@ INDI\n1 NAME Marie-Adélaïde Louison /de Bourbon-Penthièvre/\n"
            "1 SEX F\n1 BIRT\n2 DATE " + range + "\n2 PLAC " + place +
            "\n1 DEAT\n2 DATE " + french + "\n2 PLAC Paris\n1 FAMC @F1@\n"
            "0 @I2@ INDI\n1 NAME Elizabeth\x07 /Woodville/\n1 SEX F\n"
            "1 BIRT\n2 DATE ABT    1437\n1 DEAT\n2 DATE 8 JUN 1492\n1 FAMS @F1@\n"
            "0 @F1@ FAM\n1 WIFE @I2@\n1 CHIL @I1@\n0 TRLR\n");
  RunResult run = runPedigree({"--pdf", "f.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> pages = pageTexts("f.pdf", dir.path);
  ASSERT_EQ(pages.size(), 2u);  // the chart and the index
  const std::string chart = withoutBlanks(pages[0]);
  for (const std::string& whole :
       {std::string("Versailles, 78646, Yvelines, Île-de-France, FRANCE"),
        readableDate(range), readableDate(french),
        std::string("Marie-Adélaïde Louison de Bourbon-Penthièvre")}) {
    EXPECT_NE(chart.find(withoutBlanks(whole)), std::string::npos) << whole;
  }
  EXPECT_NE(readableDate(french).find("French"), std::string::npos);
  const std::string index = withoutBlanks(pages[1]);
  EXPECT_NE(index.find("page2"), std::string::npos) << "the book's page numbers go on";
  // A control character in a name shows as U+FFFD, in the index as well.
  EXPECT_NE(index.find("WoodvilleElizabeth\xef\xbf\xbd"), std::string::npos) << index;
  EXPECT_EQ(index.find('\x07'), std::string::npos);
  for (const std::string& whole : {indexName, readableDate(range), readableDate(french)}) {
    EXPECT_NE(index.find(withoutBlanks(whole)), std::string::npos) << whole;
  }

  // Woodville's death date stands in the DIED column, her birth date
  // before it.
  RunResult bbox = runProgram(tool("pdftotext"), {"-bbox", "-f", "2", "-l", "2", "f.pdf", "-"},
                              dir.path);
  ASSERT_EQ(bbox.status, 0) << bbox.err;
  const double died = wordX(bbox.out, "DIED");
  ASSERT_GT(died, 0) << bbox.out;
  EXPECT_GE(wordX(bbox.out, "1492"), died);
  const double born = wordX(bbox.out, "1437");
  EXPECT_GT(born, 0);
  EXPECT_LT(born, died);

  // The reports keep the fields' cuts.
  const std::string report = readFile(dir.file("pedigree.rpt"));
  EXPECT_NE(report.find("BET 31 DEC 1997 AND"), std::string::npos);
  EXPECT_EQ(report.find("1 JAN 1998"), std::string::npos);
  EXPECT_EQ(report.find("FRANCE"), std::string::npos);
  const std::string ndx = readFile(dir.file("pedigree.ndx"));
  EXPECT_NE(ndx.find(indexName.substr(0, 34) + " "), std::string::npos);  // 32 characters
  EXPECT_EQ(ndx.find(indexName), std::string::npos);
}

}  // namespace
