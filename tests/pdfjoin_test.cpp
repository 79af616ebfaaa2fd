// Joining PDF parts into one document: parts of either cross-reference
// form (a classic table, or object and cross-reference streams), read back
// with qpdf and poppler; the joined file's packed objects and links; and a
// part that cannot be read, which is a join failure of its own and not a
// write failure.
#include "render/pdfjoin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pdf_support.h"
#include "support/test_support.h"

namespace {

struct PartPage {
  std::string dest;  // the page's named destination
  std::string link;  // where its one link leads
};

// A classic PDF of the objects, numbered from 1; object 1 is the catalog.
std::string pdfOf(const std::vector<std::string>& objects, const std::string& version = "1.4") {
  std::string pdf = "%PDF-" + version + "\n";
  std::vector<size_t> offsets;
  for (size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  const size_t table = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[24];
    snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(table) + "\n%%EOF\n";
}

// A part as a PDF writer other than cairo might make it: the page size and
// the font inherited from the page tree, the destinations in a name tree of
// two levels, stream lengths as objects of their own, a classic
// cross-reference table.
std::string handMadePart(const std::vector<PartPage>& pages, const std::string& version = "1.4") {
  std::vector<std::string> objects(5);
  auto add = [&objects](const std::string& body) {
    objects.push_back(body);
    return std::to_string(objects.size()) + " 0 R";
  };
  std::string kids, names;
  for (const PartPage& page : pages) {
    const std::string content = "BT /F1 12 Tf 20 100 Td (Page " + page.dest + ") Tj ET";
    const std::string length = add(std::to_string(content.size()));
    const std::string stream =
        add("<< /Length " + length + " >>\nstream\n" + content + "\nendstream");
    const std::string link = add("<< /Type /Annot /Subtype /Link /Rect [10 10 60 30] "
                                 "/Border [0 0 0] /Dest (" + page.link + ") >>");
    const std::string ref = add("<< /Type /Page /Parent 2 0 R /Contents " + stream +
                                " /Annots [" + link + "] >>");
    kids += ref + " ";
    names += "(" + page.dest + ") [" + ref + " /XYZ 0 200 0] ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 3 0 R >> >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
               " /MediaBox [0 0 300 200] /Resources << /Font << /F1 4 0 R >> >> >>";
  objects[2] = "<< /Kids [5 0 R] >>";
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  objects[4] = "<< /Limits [(" + pages.front().dest + ") (" + pages.back().dest +
               ")] /Names [" + names + "] >>";
  return pdfOf(objects, version);
}

// The same part rewritten by qpdf with object and cross-reference streams.
std::string withObjectStreams(const TempDir& dir, const std::string& part) {
  writeFile(dir.file("plain.pdf"), part);
  RunResult run = runProgram(
      tool("qpdf"), {"--object-streams=generate", "plain.pdf", "streams.pdf"}, dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string streams = readFile(dir.file("streams.pdf"));
  EXPECT_NE(streams.find("/ObjStm"), std::string::npos);
  EXPECT_NE(streams.find("/XRef"), std::string::npos);
  EXPECT_EQ(streams.find("\nxref\n"), std::string::npos);
  return streams;
}

// Joins the parts into dir/name with the outline; the join's result.
bool join(const TempDir& dir, const std::string& name, const std::vector<std::string>& parts,
          const std::vector<PdfBookmark>& outline, PdfJoin& joined) {
  Stream* out = streamOpen(dir.file(name), "w+b");
  EXPECT_NE(out, nullptr);
  pdfJoinBegin(joined, out);
  for (const std::string& part : parts) pdfJoinAddPart(joined, part);
  const bool done = pdfJoinFinish(joined, outline);
  EXPECT_EQ(streamClose(out), 0);
  return done;
}

TEST(PdfJoin, PartsOfEitherCrossReferenceFormKeepPagesLinksDestinationsAndOutline) {
  TempDir dir;
  const std::string first = handMadePart({{"a1", "b1"}, {"a2", "a1"}});
  // A part of a later version, as cairo 1.18 writes them: the book takes it.
  const std::string second =
      withObjectStreams(dir, handMadePart({{"b1", "a2"}, {"b2", "b1"}}, "1.7"));
  // Both orders: a part of streams first, and after a classic one.
  for (const bool streamsFirst : {false, true}) {
    SCOPED_TRACE(streamsFirst ? "streams first" : "classic first");
    PdfJoin joined;
    const std::vector<std::string> parts = streamsFirst ? std::vector{second, first}
                                                         : std::vector{first, second};
    ASSERT_TRUE(join(dir, "book.pdf", parts, {{"Part A", "a1"}, {"Über B", "b1"}}, joined));
    EXPECT_TRUE(joined.error.empty()) << joined.error;

    RunResult check = runProgram(tool("qpdf"), {"--check", "book.pdf"}, dir.path);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.err.find("WARNING"), std::string::npos) << check.err;

    BookLinks book = readLinks("book.pdf", dir.path);
    ASSERT_EQ(book.pageObjects.size(), 4u);
    const std::vector<std::string> order = streamsFirst
                                               ? std::vector<std::string>{"b1", "b2", "a1", "a2"}
                                               : std::vector<std::string>{"a1", "a2", "b1", "b2"};
    const std::map<std::string, std::string> linkOf = {
        {"a1", "b1"}, {"a2", "a1"}, {"b1", "a2"}, {"b2", "b1"}};
    for (size_t p = 0; p < order.size(); ++p) {
      EXPECT_EQ(book.dests[order[p]], book.pageObjects[p]) << order[p];
      EXPECT_EQ(book.links[p], std::vector<std::string>{linkOf.at(order[p])}) << order[p];
    }
    EXPECT_EQ(book.dests.size(), 4u);
    EXPECT_EQ(book.bookmarks[streamsFirst ? 2 : 0], std::vector<std::string>{"Part A"});
    EXPECT_EQ(book.bookmarks[streamsFirst ? 0 : 2], std::vector<std::string>{"Über B"});

    // What the pages inherited from their parts' trees stays theirs.
    RunResult info = runProgram(tool("pdfinfo"), {"-f", "1", "-l", "4", "book.pdf"}, dir.path);
    EXPECT_EQ(info.status, 0) << info.err;
    size_t sized = 0;
    for (size_t at = info.out.find(" 300 x 200 pts"); at != std::string::npos;
         at = info.out.find(" 300 x 200 pts", at + 1)) {
      ++sized;
    }
    EXPECT_EQ(sized, 4u) << info.out;
    EXPECT_NE(info.out.find("PDF version:     1.7"), std::string::npos) << info.out;
    RunResult text = runProgram(tool("pdftotext"), {"book.pdf", "-"}, dir.path);
    EXPECT_EQ(withoutBlanks(text.out),
              "Page" + order[0] + "Page" + order[1] + "Page" + order[2] + "Page" + order[3]);
  }
}

// The joined file packs its small objects into object streams (here more
// than one stream holds), drops the parts' marks of the structure trees it
// leaves behind and gives a link's area once, as a /Rect as precise as the
// link's /QuadPoints were.
TEST(PdfJoin, SmallObjectsArePackedAndLinksGiveTheirAreaOnce) {
  TempDir dir;
  constexpr int kPages = 150;  // 2 objects a page, more than one stream holds
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int p = 0; p < kPages; ++p) {
    const int link = static_cast<int>(objects.size()) + 1;
    objects.push_back("<< /Type /Annot /Subtype /Link /StructParent " + std::to_string(p) +
                      " /Rect [9 19 61 31] /QuadPoints [9.5 30.25 60.75 30.25 60.75 19.5 9.5 "
                      "19.5] /Dest (p1) >>");
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /StructParents " +
                      std::to_string(p) + " /Annots [" + std::to_string(link) + " 0 R] >>");
    kids += std::to_string(link + 1) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPages) + " >>";
  PdfJoin joined;
  ASSERT_TRUE(join(dir, "book.pdf", {pdfOf(objects)}, {}, joined));
  RunResult check = runProgram(tool("qpdf"), {"--check", "book.pdf"}, dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.err.find("WARNING"), std::string::npos) << check.err;
  const std::string packed = readFile(dir.file("book.pdf"));
  EXPECT_EQ(packed.find("/Subtype /Link"), std::string::npos) << "links are packed";

  RunResult plain = runProgram(
      tool("qpdf"), {"--qdf", "--object-streams=disable", "book.pdf", "plain.pdf"}, dir.path);
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::string text = readFile(dir.file("plain.pdf"));
  std::erase(text, '\n');
  const std::string area = "/Rect [    9.5    19.5    60.75    30.25  ]";
  size_t links = 0;
  for (size_t at = text.find(area); at != std::string::npos; at = text.find(area, at + 1)) {
    ++links;
  }
  EXPECT_EQ(links, static_cast<size_t>(kPages)) << text.substr(0, 2000);
  EXPECT_EQ(text.find("/QuadPoints"), std::string::npos);
  EXPECT_EQ(text.find("/StructParent"), std::string::npos);
  EXPECT_EQ(readLinks("book.pdf", dir.path).links.size(), static_cast<size_t>(kPages));
}

// A part of the form cairo writes: stream lengths as objects of their own
// written after the stream, destinations in a name tree, links with
// quadrilaterals (one, unless links are given to the join), comments,
// document information.
std::string cairoLikePart(const std::string& tag, bool link = true) {
  const std::string content = "BT /F1 12 Tf 20 100 Td (Page " + tag + ") Tj ET";
  return pdfOf({"<< /Type /Catalog /Pages 2 0 R /Names << /Dests 8 0 R >> >>",
                "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                "<< /Type /Page % 1\n /Parent 2 0 R /MediaBox [ 0 0 300 200 ] /Contents 4 0 R"
                " /Resources << /Font << /F1 6 0 R >> >> /StructParents 0" +
                    std::string(link ? " /Annots [ 7 0 R ]" : "") + " >>",
                "<< /Length 5 0 R >>\nstream\n" + content + "\nendstream",
                std::to_string(content.size()),
                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                "<< /Type /Annot /Subtype /Link /StructParent 0 /QuadPoints [ 10 30.5 60 30.5 60 "
                "10.25 10 10.25 ] /Rect [ 10 10 60 31 ] /Dest (" + tag + ") /BS << /W 0 >>>>",
                "<< /Names [ (" + tag + ") [3 0 R /XYZ 0 200 0] (z\\(\\)) [3 0 R /Fit] ] >>",
                "<< /Producer (cairo) /Title (t) >>"});
}

// A temporary file holding bytes, read from its start.
FILE* fileOf(const std::string& bytes) {
  FILE* file = tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  rewind(file);
  return file;
}

// Joins one part per tag, each page at its place, with the links given
// for each part's page.
std::string joinPlaced(const TempDir& dir, const std::string& name, bool direct,
                       const std::vector<std::pair<std::string, int>>& parts,
                       const std::vector<std::vector<PdfLink>>& links = {}) {
  Stream* out = streamOpen(dir.file(name), "w+b");
  PdfJoin joined;
  pdfJoinBegin(joined, out);
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string part = cairoLikePart(parts[k].first, links.empty());
    std::vector<std::vector<PdfLink>> pageLinks;
    if (k < links.size()) pageLinks = {links[k]};
    pdfJoinAddPart(joined,
                   direct ? pdfJoinReadPartFile(fileOf(part), "the part")
                          : pdfJoinReadPart(part, "the part"),
                   {parts[k].second}, pageLinks);
  }
  EXPECT_TRUE(pdfJoinFinish(joined, {{"First", parts.back().first}})) << joined.error;
  EXPECT_EQ(streamClose(out), 0);
  return readFile(dir.file(name));
}

TEST(PdfJoin, APartOfCairosFormIsReadAsQpdfReadsIt) {
  TempDir dir;
  const std::vector<std::pair<std::string, int>> parts = {{"a1", 0}, {"b1", 1}};
  const std::string direct = joinPlaced(dir, "direct.pdf", true, parts);
  EXPECT_EQ(direct, joinPlaced(dir, "qpdf.pdf", false, parts));
  EXPECT_EQ(direct.find("/StructParent"), std::string::npos);
  RunResult check = runProgram(tool("qpdf"), {"--check", "direct.pdf"}, dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.err.find("WARNING"), std::string::npos) << check.err;
}

TEST(PdfJoin, PagesGoToTheirPlacesWithTheLinksGivenForThem) {
  TempDir dir;
  joinPlaced(dir, "book.pdf", true, {{"a1", 2}, {"b1", 0}, {"c1", 1}},
             {{{10, 20, 30.5, 40.25, "c1"}, {1, 2, 3, 4, "b1"}}, {}, {{5, 6, 7, 8, "a1"}}});
  RunResult check = runProgram(tool("qpdf"), {"--check", "book.pdf"}, dir.path);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  BookLinks links = readLinks("book.pdf", dir.path);
  ASSERT_EQ(links.pageObjects.size(), 3u);
  const std::vector<std::string> order = {"b1", "c1", "a1"};
  const std::vector<std::vector<std::string>> expected = {{}, {"a1"}, {"c1", "b1"}};
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(links.dests[order[p]], links.pageObjects[p]) << p;
    EXPECT_EQ(links.links[p], expected[p]) << p;
  }
}

TEST(PdfJoin, APartThatCannotBeReadIsAJoinFailureNotAWriteFailure) {
  TempDir dir;
  const std::string good = handMadePart({{"a1", "a1"}});
  const struct {
    const char* what;
    std::string part;
  } cases[] = {
      {"empty", ""},
      {"not a PDF", "Dear cousin, here are the charts.\n"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"a page that is not a dictionary",
       pdfOf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              "(a page)"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PdfJoin joined;
    EXPECT_FALSE(join(dir, "book.pdf", {good, c.part, good}, {}, joined));
    EXPECT_FALSE(joined.failed) << "no write failed";
    EXPECT_EQ(joined.error.rfind("part 2: ", 0), 0u) << joined.error;
    EXPECT_GT(joined.error.size(), 8u) << "it says why";
    EXPECT_EQ(joined.error.find("the part"), std::string::npos) << joined.error;
  }
}

TEST(PdfJoinDeathTest, AJoinFailureNamesTheBookAndWhatFailed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_RUN_EXIT(pdfJoinFailure("family.pdf", "part 2: not a PDF"), testing::ExitedWithCode(255),
                  "^Unable to join the chart book family.pdf: part 2: not a PDF\n$");
}

}  // namespace
