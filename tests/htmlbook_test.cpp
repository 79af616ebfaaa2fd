// The program's web chart books, read back: the page's data holds the same
// charts and names as the reports and the PDF book, hides what --living
// hides, keeps hostile texts inside the data, asks for nothing outside the
// file, and a page that cannot be written is not left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/faults.h"
#include "render/htmlbook.h"
#include "support/json_support.h"
#include "support/pdf_support.h"
#include "support/test_support.h"

namespace {

// The page's data: the text of its <script type="application/json">.
Json bookData(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"book-data\">";
  size_t start = page.find(open);
  EXPECT_NE(start, std::string::npos);
  if (start == std::string::npos) return {};
  start += open.size();
  return parseJson(page.substr(start, page.find("</script>", start) - start));
}

// A chart as the page's data gives it: its number and its slots' names.
struct PageChart {
  int number = 0;
  std::vector<std::string> names;  // "" where nobody is known
  std::vector<int> rins;
};

std::vector<PageChart> pageCharts(const Json& data) {
  const Json& strings = data["strings"];
  std::vector<PageChart> charts;
  for (const Json& chart : data["charts"].items) {
    PageChart c;
    c.number = chart[0].integer();
    for (const Json& slot : chart[5].items) {
      const bool present = slot.kind == Json::kArray;
      c.names.push_back(present ? strings[slot[1].integer()].text : "");
      c.rins.push_back(present ? slot[2].integer() : 0);
    }
    charts.push_back(c);
  }
  return charts;
}

std::string text(const Json& data, const Json& id) { return data["strings"][id.integer()].text; }

// The chart numbers of "pedigree.rpt" in its order.
std::vector<int> reportChartNumbers(const std::string& report) {
  std::vector<int> numbers;
  static const std::regex chartLine("Chart no\\. (-?[0-9]+)");
  for (std::sregex_iterator it(report.begin(), report.end(), chartLine), end; it != end; ++it) {
    numbers.push_back(std::stoi((*it)[1]));
  }
  return numbers;
}

std::string twoGenerations(const std::string& name, const std::string& father,
                           const std::string& place) {
  return "0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME " + name +
         "\n1 SEX M\n1 BIRT\n2 DATE 1 JAN 1900\n2 PLAC " + place + "\n1 FAMC @F1@\n0 @I2@ INDI\n"
         "1 NAME " + father + "\n1 SEX M\n1 FAMS @F1@\n0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n"
         "0 TRLR\n";
}

std::string ancestry(int generations) {
  std::string ged = "0 HEAD\n1 CHAR ASCII\n";
  const int people = (1 << generations) - 1;
  for (int k = 1; k <= people; ++k) {
    ged += "0 @I" + std::to_string(k) + "@ INDI\n1 NAME Person" + std::to_string(k) + " /Line" +
           std::to_string(k % 97) + "/\n1 SEX " + (k % 2 ? "F" : "M") + "\n1 BIRT\n2 DATE 1 JAN " +
           std::to_string(2000 - 25 * (31 - __builtin_clz(k))) + "\n2 PLAC Town " +
           std::to_string(k) + ", County, Country\n";
    if (2 * k + 1 <= people) ged += "1 FAMC @F" + std::to_string(k) + "@\n";
    if (k > 1) ged += "1 FAMS @F" + std::to_string(k / 2) + "@\n";
  }
  for (int k = 1; 2 * k + 1 <= people; ++k) {
    ged += "0 @F" + std::to_string(k) + "@ FAM\n1 HUSB @I" + std::to_string(2 * k) + "@\n1 WIFE @I" +
           std::to_string(2 * k + 1) + "@\n1 CHIL @I" + std::to_string(k) + "@\n";
  }
  return ged + "0 TRLR\n";
}

// Nothing in the page makes the browser ask for anything: no address of
// another place, no resource attribute but the page's own fragments and
// the empty icon, no style sheet import or url().
void expectSelfContained(const std::string& page) {
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);
  EXPECT_EQ(page.find("url("), std::string::npos);
  EXPECT_EQ(page.find("@import"), std::string::npos);
  static const std::regex resource("\\b(src|href|action|srcset|poster|data)\\s*=\\s*\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), resource), end; it != end; ++it) {
    const std::string value = (*it)[2];
    EXPECT_TRUE(value.empty() || value[0] == '#' || value == "data:,") << (*it)[0];
  }
  EXPECT_EQ(page.find("src="), std::string::npos);
}

TEST(HtmlBook, SampleHasTheChartsAndNamesOfTheReportsAndTheBook) {
  TempDir plain(false), books(false);
  for (const TempDir* dir : {&plain, &books}) {
    writeFile(dir->file("family.ged"), readFile(sourcePath("examples/family.ged")));
  }
  ASSERT_EQ(runPedigree({"family.ged"}, plain.path).status, 0);
  RunResult run = runPedigree({"--pdf", "--html", "family.ged"}, books.path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Writing web book family.html\n"), std::string::npos) << run.out;
  const std::string report = readFile(books.file("pedigree.rpt"));
  const std::string ndx = readFile(books.file("pedigree.ndx"));
  EXPECT_EQ(report, readFile(plain.file("pedigree.rpt")));
  EXPECT_EQ(ndx, readFile(plain.file("pedigree.ndx")));
  EXPECT_EQ(listDir(books.path).size(), listDir(plain.path).size() + 2);

  const std::string page = readFile(books.file("family.html"));
  EXPECT_EQ(page.compare(0, 16, "<!DOCTYPE html>\n"), 0);
  expectSelfContained(page);
  const Json data = bookData(page);
  const std::vector<PageChart> charts = pageCharts(data);

  // The charts of the report, in its order, each with the names of its
  // page in the PDF book.
  std::vector<int> numbers;
  for (const PageChart& c : charts) numbers.push_back(c.number);
  EXPECT_EQ(numbers, reportChartNumbers(report));
  RunResult pdf = runProgram(tool("pdftotext"), {"-enc", "UTF-8", "family.pdf", "-"}, books.path);
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  std::vector<std::string> pdfPages;
  for (size_t at = 0, end; (end = pdf.out.find('\f', at)) != std::string::npos; at = end + 1) {
    pdfPages.push_back(withoutBlanks(pdf.out.substr(at, end - at)));
  }
  ASSERT_GE(pdfPages.size(), charts.size());
  size_t shown = 0;
  for (size_t c = 0; c < charts.size(); ++c) {
    for (size_t k = 0; k < charts[c].names.size(); ++k) {
      if (charts[c].names[k].empty()) continue;
      const std::string name = charts[c].names[k] + "-" + std::to_string(charts[c].rins[k]);
      EXPECT_NE(pdfPages[c].find(withoutBlanks(name)), std::string::npos)
          << "chart " << charts[c].number << ": " << name;
      ++shown;
    }
  }
  EXPECT_GT(shown, 100u);
  EXPECT_EQ(charts[0].names[0], "Elowen Tamsin Marrowby");

  // The index: the lines of pedigree.ndx in its order, whole, each with
  // its person's cross-reference.
  const std::vector<std::string> names = indexNames(ndx);
  const Json& index = data["index"];
  ASSERT_EQ(index.items.size(), names.size());
  for (size_t n = 0; n < names.size(); ++n) {
    const std::string whole = text(data, index[n][0]);
    EXPECT_EQ(whole.compare(0, names[n].size(), names[n]), 0) << whole << " / " << names[n];
    std::string xref = std::to_string(index[n][1].integer());  // the sample's are I and the RIN
    xref.insert(xref.begin(), 'I');
    EXPECT_EQ(index[n][5].text, xref) << whole;
  }
}

TEST(HtmlBook, PageNamesAndRefusals) {
  TempDir dir(false);
  writeFile(dir.file("a.ged"), twoGenerations("Ann /Lee/", "Tom /Lee/", "Leeds"));
  writeFile(dir.file("b.ged"), twoGenerations("Bo /Ek/", "Per /Ek/", "Lund"));
  mkdir(dir.file("sub").c_str(), 0700);
  struct Refused {
    std::vector<std::string> args;
    std::string err;
  };
  const Refused refused[] = {
      {{"--html=book.html", "a.ged", "b.ged"},
       "Option --html=book.html names one book: give one GEDCOM file, not 2\n"},
      {{"--html=a.ged", "a.ged"}, "a.ged would be overwritten by this run\n"},
      {{"--html=pedigree.ndx", "a.ged"}, "pedigree.ndx would be overwritten by this run\n"},
      {{"--html=./a.gdr", "a.ged"}, "./a.gdr would be overwritten by this run\n"},
      {{"--pdf=same", "--html=same", "a.ged"}, "same would be overwritten by this run\n"},
      {{"--html=sub", "a.ged"}, "Unable to open sub\n"},
      {{"--html=sub/", "a.ged"}, "Unable to open sub/\n"},
      {{"--html=nowhere/a.html", "a.ged"}, "Unable to open nowhere/a.html\n"},
  };
  const std::string before = readFile(dir.file("a.ged"));
  for (const Refused& c : refused) {
    RunResult run = runPedigree(c.args, dir.path);
    EXPECT_EQ(run.status, 255) << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
  EXPECT_EQ(readFile(dir.file("a.ged")), before);
  for (const std::string& name : listDir(dir.path)) {
    EXPECT_EQ(name.find("html"), std::string::npos) << name << " left behind";
  }

  // One page a GEDCOM file, each with its own charts; FILE names the one.
  RunResult run = runPedigree({"--html", "a.ged", "b.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(pageCharts(bookData(readFile(dir.file("a.html"))))[0].names[1], "Tom Lee");
  EXPECT_EQ(pageCharts(bookData(readFile(dir.file("b.html"))))[0].names[1], "Per Ek");
  run = runPedigree({"--html=sub/out.page", "b.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Writing web book sub/out.page\n"), std::string::npos);
  EXPECT_EQ(pageCharts(bookData(readFile(dir.file("sub/out.page"))))[0].names[0], "Bo Ek");
  // A page is replaced, never written through a link.
  std::filesystem::create_symlink("b.ged", dir.file("link.html"));
  ASSERT_EQ(runPedigree({"--html=link.html", "a.ged"}, dir.path).status, 0);
  EXPECT_EQ(readFile(dir.file("b.ged")), twoGenerations("Bo /Ek/", "Per /Ek/", "Lund"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.file("link.html")));
}

// A person --living=hide hides is in the page as the reports show them:
// given names, dates and places nowhere in the file.
TEST(HtmlBook, HiddenPersonsAppearNowhereInThePage) {
  const std::string ged =
      "0 HEAD\n1 CHAR UTF-8\n"
      "0 @I1@ INDI\n1 NAME Quirinus Zebedee /Vandersloot/\n1 SEX M\n1 BIRT\n2 DATE 17 MAR 2001\n"
      "2 PLAC Quillbrook Hollow\n1 FAMC @F1@\n"
      "0 @I2@ INDI\n1 NAME Ottokar /Vandersloot/\n1 SEX M\n1 BIRT\n2 DATE 3 FEB 1850\n"
      "2 PLAC Elmstead\n1 DEAT\n2 DATE 1920\n1 FAMS @F1@\n"
      "0 @I3@ INDI\n1 NAME Wilhelmina Sorrel /Ashgrove/\n1 SEX F\n1 RESN confidential\n"
      "1 BIRT\n2 DATE 9 SEP 1855\n2 PLAC Marrowfield Cross\n1 FAMS @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 MARR\n2 DATE 12 DEC 1875\n2 PLAC Tidewick\n"
      "1 CHIL @I1@\n0 TRLR\n";
  const std::vector<std::string> hidden = {"Quirinus", "Zebedee",    "Quillbrook", "2001",
                                           "Wilhelmina", "Sorrel", "Marrowfield", "1855",
                                           "Tidewick",  "1875"};
  for (const char* living : {"--living=full", "--living=hide"}) {
    TempDir dir(false);
    writeFile(dir.file("f.ged"), ged);
    RunResult run = runPedigree({living, "--html", "f.ged"}, dir.path);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = readFile(dir.file("f.html"));
    for (const std::string& word : hidden) {
      EXPECT_EQ(page.find(word) == std::string::npos, living == std::string("--living=hide"))
          << living << ": " << word;
    }
    EXPECT_NE(page.find("Ottokar Vandersloot"), std::string::npos) << living;
    EXPECT_NE(page.find("Elmstead"), std::string::npos) << living;
  }
}

// Texts that would end the data's element, open a comment, end a string
// or a line in it stay texts of the data, read back as they were.
TEST(HtmlBook, HostileTextsStayInsideTheData) {
  const std::string name = "Eve<script>alert(1)<!-- \"q\\\" & <b>x";
  const std::string place = "</script><script>alert(1)</script> Line\u2028Para\u2029 </SCRIPT >&";
  TempDir dir(false);
  writeFile(dir.file("a<b>&'.ged"), twoGenerations(name + " /Lee/", "Tom /Lee/", place));
  RunResult run = runPedigree({"--html=out.html", "a<b>&'.ged"}, dir.path);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = readFile(dir.file("out.html"));
  EXPECT_NE(page.find("<title>Pedigree charts of a&lt;b&gt;&amp;&#39;.ged</title>"),
            std::string::npos);
  EXPECT_EQ(page.find("<!--"), std::string::npos);
  EXPECT_EQ(page.find("\u2028"), std::string::npos);
  std::string lower = page;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t ends = 0;
  for (size_t at = 0; (at = lower.find("</script", at)) != std::string::npos; ++at) ++ends;
  EXPECT_EQ(ends, 2u) << "the data's and the script's own ends only";
  expectSelfContained(page);

  const Json data = bookData(page);
  EXPECT_EQ(data["gedcom"].text, "a<b>&'.ged");
  const Json& slot = data["charts"][0][5][0];
  EXPECT_EQ(text(data, slot[1]), name + " Lee");
  EXPECT_EQ(text(data, slot[6]), place);
}

TEST(HtmlBook, JsonStringsAreEscapedForAScriptElement) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"plain Zoë", "\"plain Zoë\""},
      {"\"\\", "\"\\\"\\\\\""},
      {std::string("\x01\n\x1f", 3), "\"\\u0001\\u000a\\u001f\""},
      {"</script><!--&>", "\"\\u003c/script\\u003e\\u003c!--\\u0026\\u003e\""},
      {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
      {"\xE2\x80", "\"\xE2\x80\""},  // a sequence cut short passes as it is
  };
  for (const Case& c : cases) {
    std::string out;
    appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
  std::string html;
  appendHtmlText(html, "<a href=\"x\">'&'</a>");
  EXPECT_EQ(html, "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

// A page that cannot be written whole (a full disk at its start, among
// its charts, in its index), or a run that ends before the page is done
// (the chart report cannot be written), ends with 255 and the message, and
// leaves no page, whole or partial.
TEST(HtmlBookDeathTest, AFullDiskEndsTheRunWithoutThePage) {
  struct Case {
    const char* file;
    int64_t after;
    const char* message;
  };
  const Case cases[] = {
      {"f.html.$$$", 0, "Unable to write to f\\.html\n"},
      {"f.html.$$$", 20000, "Unable to write to f\\.html\n"},
      {"f.html.$$$", 60000, "Unable to write to f\\.html\n"},
      {"pedigree.rpt", 30000, "Unable to write to pedigree\\.rpt\n"},
  };
  const std::string ged = ancestry(8);
  for (const Case& c : cases) {
    TempDir dir;
    writeFile("f.ged", ged);
    EXPECT_RUN_EXIT(
        {
          injectFileFault(c.file, false, c.after, ENOSPC);
          runInThisProcess({"--html", "f.ged"});
        },
        testing::ExitedWithCode(255), c.message)
        << c.file << " " << c.after;
    for (const std::string& name : listDir(dir.path)) {
      EXPECT_EQ(name.find(".html"), std::string::npos) << name << " left behind: " << c.file;
    }
  }
}

}  // namespace
