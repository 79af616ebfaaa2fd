// Valid-looking GEDCOM files of hostile shapes, and extreme option values,
// through whole runs: loops in the family tree, huge records, fields far
// longer than the sheet's, bytes outside ASCII.  Every run must end, with
// the status and messages the rules give, leaving whole 63-row sheets, a
// name index, and no work file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "chart/format.h"
#include "support/test_support.h"

namespace {

using Files = std::vector<std::string>;

std::string person(int rin, const std::string& name, char sex, const std::string& more = "") {
  std::string text = "0 @I" + std::to_string(rin) + "@ INDI\n1 NAME " + name + "\n";
  if (sex) text += std::string("1 SEX ") + sex + "\n";
  return text + more;
}

std::string family(int mrin, int husband, int wife, const std::string& more = "") {
  std::string text = "0 @F" + std::to_string(mrin) + "@ FAM\n";
  if (husband) text += "1 HUSB @I" + std::to_string(husband) + "@\n";
  if (wife) text += "1 WIFE @I" + std::to_string(wife) + "@\n";
  return text + more;
}

std::string gedcom(const std::string& records) { return "0 HEAD\n" + records + "0 TRLR\n"; }

struct HostileRun {
  TempDir dir{false};
  RunResult result;
  std::string report;
  std::vector<Sheet> sheets;
  HostileRun(const std::string& ged, std::vector<std::string> args = {}) {
    writeFile(dir.file("h.ged"), ged);
    args.push_back("-d");
    args.push_back("h.ged");
    result = runPedigree(args, dir.path, {"TMP=" + dir.path});
    report = readFile(dir.file("pedigree.rpt"));
    sheets = sheetsOf(report);
  }
  // A complete run: status 0, whole sheets, only the two reports left.
  void expectComplete(const std::string& what) const {
    EXPECT_EQ(result.status, 0) << what << "\n" << result.err.substr(0, 2000);
    EXPECT_EQ(listDir(dir.path), (Files{"h.ged", "pedigree.ndx", "pedigree.rpt"})) << what;
    EXPECT_FALSE(sheets.empty()) << what;
    for (const Sheet& sheet : sheets) {
      EXPECT_EQ(sheet.rows.size(), 63u) << what;
      for (const std::string& row : sheet.rows) EXPECT_LE(row.size(), 169u) << what;
    }
  }
  std::vector<std::string> chartNumbers() const {
    std::vector<std::string> numbers;
    for (const Sheet& sheet : sheets) {
      size_t at = sheet.rows[3].find("Chart no. ");
      numbers.push_back(at == std::string::npos ? "" : sheet.rows[3].substr(at + 10));
    }
    return numbers;
  }
  // Whether row r of chart k (from 0) shows text from column c on, ended
  // by a blank, the hyphens of a name line, or the end of the row.
  bool shows(size_t k, size_t r, size_t c, const std::string& text) const {
    if (k >= sheets.size() || r >= sheets[k].rows.size()) return false;
    const std::string& row = sheets[k].rows[r];
    if (row.compare(std::min(c, row.size()), text.size(), text) != 0) return false;
    size_t end = c + text.size();
    return end >= row.size() || row[end] == ' ' || row[end] == '-';
  }
};

// Loops in the tree end where the walk meets a person placed on an earlier
// chart: the loop is drawn once in full, then shown as repeats.
TEST(HostileInput, LoopsInTheTreeEnd) {
  struct Case {
    const char* what;
    std::string ged;
    std::vector<std::string> charts;
  };
  // I1 is his own father: he fills slots 1, 2, 4 and 8 of chart 1 (nobody
  // is placed before the chart is done), and slot 8 continues on chart 2,
  // where his place as father is a repeat.
  const std::string ownAncestor =
      gedcom(person(1, "Adam /Loop/", 'M', "1 FAMC @F1@\n1 FAMS @F1@\n") +
             person(2, "Eve /Loop/", 'F', "1 FAMS @F1@\n") + family(1, 1, 2, "1 CHIL @I1@\n"));
  // Five fathers in a ring, each the child of the next.
  std::string ring;
  for (int i = 1; i <= 5; ++i) {
    int father = i % 5 + 1;
    ring += person(
        i, "Man" + std::to_string(i) + " /Ring/", 'M',
        "1 FAMC @F" + std::to_string(i) + "@\n1 FAMS @F" + std::to_string((i + 3) % 5 + 1) + "@\n");
    ring += family(i, father, 0, "1 CHIL @I" + std::to_string(i) + "@\n");
  }
  const Case cases[] = {
      {"a man who is his own father", ownAncestor, {"1", "2"}},
      {"a ring of five fathers", gedcom(ring), {"1", "2"}},
  };
  for (const Case& c : cases) {
    HostileRun run(crlf(c.ged));
    run.expectComplete(c.what);
    EXPECT_EQ(run.chartNumbers(), c.charts) << c.what;
  }
  HostileRun own(ownAncestor);
  EXPECT_TRUE(own.shows(0, 31, 6, "Adam Loop-1"));
  EXPECT_TRUE(own.shows(0, 8, 90, "Adam Loop-1"));
  EXPECT_TRUE(own.shows(0, 9, 128, "   2"));  // slot 8 goes on on chart 2
  EXPECT_TRUE(own.shows(1, 21, 13, "This person is the same person"));
}

// Huge records: every line is read, none is kept beyond the record's
// fields, and the lines behind a huge one are still found.
TEST(HostileInput, HugeRecords) {
  // 10,000 FAMS lines: the last one counts (Smith's marriage to Jones).
  std::string fams;
  for (int f = 2; f <= 10001; ++f) fams += "1 FAMS @F" + std::to_string(f) + "@\n";
  std::string fams1 = person(1, "John /Smith/", 'M', fams) + person(2, "Mary /Jones/", 'F');
  for (int f = 2; f <= 10001; ++f) {
    fams1 += family(f, 1, f == 10001 ? 2 : 0, f == 10001 ? "1 MARR\n2 DATE 1 MAY 1900\n" : "");
  }
  // 100,000 CHIL lines in the marriage of number 1: the family is read for
  // the marriage lines.
  std::string chil = person(1, "John /Many/", 'M', "1 FAMS @F1@\n") +
                     person(2, "Mary /Many/", 'F', "1 FAMS @F1@\n") +
                     "0 @F1@ FAM\n1 HUSB @I1@\n"
                     "1 WIFE @I2@\n1 MARR\n2 DATE 2 JUN 1901\n";
  for (int i = 3; i < 100003; ++i) chil += "1 CHIL @I" + std::to_string(i) + "@\n";
  for (int i = 3; i < 100003; ++i) chil += "0 @I" + std::to_string(i) + "@ INDI\n";
  // A NOTE of 10 MB on one line, and one of 10 MB in CONT lines, inside the
  // record of number 1, before the link to his parents.
  const std::string father =
      person(2, "Old /Noted/", 'M', "1 FAMS @F1@\n") + family(1, 2, 0, "1 CHIL @I1@\n");
  std::string noteLine =
      person(1, "Young /Noted/", 'M', "1 NOTE " + std::string(10 << 20, 'n') + "\n1 FAMC @F1@\n") +
      father;
  std::string contLines = "1 NOTE begins\n";
  for (int i = 0; i < 100 * 1024; ++i) contLines += "2 CONT " + std::string(100, 'c') + "\n";
  std::string noteCont = person(1, "Young /Noted/", 'M', contLines + "1 FAMC @F1@\n") + father;

  struct Case {
    const char* what;
    std::string ged;
    std::vector<std::string> args;
    size_t row, column;  // where the check text stands on chart 1
    std::string text;
  };
  const Case cases[] = {
      {"10,000 FAMS lines", gedcom(fams1), {"-s2"}, 34, 13, "1 MAY 1900"},
      {"100,000 CHIL lines", gedcom(chil), {"-s2"}, 34, 13, "2 JUN 1901"},
      {"a NOTE line of 10 MB", gedcom(noteLine), {}, 19, 6, "Old Noted-2"},
      {"a NOTE of 10 MB in CONT lines", gedcom(noteCont), {}, 19, 6, "Old Noted-2"},
  };
  for (const Case& c : cases) {
    HostileRun run(c.ged, c.args);
    run.expectComplete(c.what);
    EXPECT_EQ(run.result.err, "") << c.what;
    EXPECT_TRUE(run.shows(0, c.row, c.column, c.text)) << c.what;
  }
}

// Names, places and dates far longer than their fields are cut to them;
// bytes 128 to 255 pass through as they are, and a NUL byte ends the text
// it stands in.
TEST(HostileInput, OverlongFieldsAndOddBytes) {
  // A NAME line that just fits the line buffer: each part is cut to 49.
  const std::string longName =
      std::string(80, 'G') + " " + std::string(80, 'M') + " /" + std::string(80, 'S') + "/";
  std::string longPlace;
  for (int i = 0; i < 60; ++i) longPlace += "Place" + std::to_string(i) + ", ";
  const std::string longXref = std::string(40, 'X');
  std::string ged =
      gedcom(person(1, longName, 'M',
                    "1 BIRT\n2 DATE " + std::string(200, '9') + "\n2 PLAC " + longPlace +
                        "\n1 DEAT\n2 PLAC Be@NUL@fore\n1 FAMC @" + longXref + "@\n") +
             "0 @" + longXref + "@ FAM\n1 HUSB @I\xe9@\n" +
             // "I\xe9" and "Ii" hash alike (only the low 7 bits count) but are
             // two names.
             "0 @I\xe9@ INDI\n1 NAME \xc9mile \xff\x80 /D\xfcrr/\n1 SEX M\n1 FAMS @" + longXref +
             "@\n1 DEAT\n2 PLAC Z\xfcrich\n0 @Ii@ INDI\n1 NAME Wrong /Person/\n1 SEX M\n");
  ged.replace(ged.find("@NUL@"), 5, std::string(1, '\0'));
  HostileRun run(crlf(ged));
  run.expectComplete("long fields");
  EXPECT_TRUE(run.shows(0, 31, 6, "G M " + std::string(26, 'S') + "-1"));
  EXPECT_TRUE(run.shows(0, 32, 13, std::string(19, '9')));
  EXPECT_TRUE(run.shows(0, 33, 13, placeText(longPlace.substr(0, 49).c_str(), 31)));
  EXPECT_TRUE(run.shows(0, 37, 13, "Be"));
  EXPECT_TRUE(run.shows(0, 19, 6, "\xc9mile \xff\x80 D\xfcrr-2"));
  EXPECT_TRUE(run.shows(0, 25, 13, "Z\xfcrich"));
  std::string ndx = readFile(run.dir.file("pedigree.ndx"));
  EXPECT_NE(ndx.find("D\xfcrr \xc9mile \xff\x80"), std::string::npos);
  EXPECT_NE(run.result.out.find("Cross-reference name " + longXref + " cut to 19 characters\n"),
            std::string::npos);
}

// -r and -s at their edges and beyond the individuals of the file, -S and
// -C near the largest chart number.
TEST(HostileInput, ExtremeOptionValues) {
  const std::string ged =
      gedcom(person(1, "Son /Edge/", 'M', "1 FAMC @F1@\n") +
             person(2, "Dad /Edge/", 'M', "1 FAMS @F1@\n") +
             person(3, "Mom /Edge/", 'F', "1 FAMS @F1@\n") + family(1, 2, 3, "1 CHIL @I1@\n"));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> charts;
    std::string numberOne;  // name line of slot 1 on the first chart
  };
  const Case cases[] = {
      {{"-r3"}, {"1"}, "Mom Edge-3"},
      {{"-r", "4294967297"}, {"1"}, "Son Edge-1"},  // 2^32 + 1 is 1 in 32 bits
      {{"-s0"}, {"1"}, "Son Edge-1"},
      {{"-S32767"}, {"32767"}, "Son Edge-1"},
      {{"-S-32768"}, {"-32768"}, "Son Edge-1"},
      {{"-C32767"}, {"1"}, "Son Edge-1"},
  };
  for (const Case& c : cases) {
    HostileRun run(ged, c.args);
    std::string what = c.args[0];
    run.expectComplete(what);
    EXPECT_EQ(run.result.err, "") << what;
    EXPECT_EQ(run.chartNumbers(), c.charts) << what;
    EXPECT_TRUE(run.shows(0, 31, 6, c.numberOne)) << what;
  }
  // A start RIN, or a spouse RIN other than 0, that names no individual
  // ends the run once the index is open, before the report is begun.
  const struct {
    std::vector<std::string> args;
    const char* rin;
  } refused[] = {
      {{"-r0"}, "0"},         {{"-r-1"}, "-1"},          {{"-r4"}, "4"},
      {{"-r32767"}, "32767"}, {{"-r", "70000"}, "70000"}, {{"-r", "2147483648"}, "-2147483648"},
      {{"-s-1"}, "-1"},       {{"-s4"}, "4"},            {{"-r2", "-s", "65539"}, "65539"},
  };
  for (const auto& c : refused) {
    HostileRun run(ged, c.args);
    std::string what = c.args.back();
    EXPECT_EQ(run.result.status, 255) << what;
    EXPECT_EQ(run.result.err, std::string("No individual with RIN ") + c.rin +
                                  " in h.ged (it has 3)\n")
        << what;
    EXPECT_NE(run.result.out.find("Indexing h.ged\n"), std::string::npos) << what;
    EXPECT_FALSE(std::filesystem::exists(run.dir.file("pedigree.rpt"))) << what;
  }
}

// Chart numbers run out at 32767: the run stops rather than wrap them.
TEST(HostileInput, ChartNumbersRunOut) {
  std::string ged;
  // A chart whose eight last-column ancestors all have a father: eight
  // continuation numbers.
  for (int i = 1; i <= 15; ++i) {
    std::string more = "1 FAMC @F" + std::to_string(i) + "@\n";
    ged += person(i, 'P' + std::to_string(i) + " /Full/", i == 1 || i % 2 == 0 ? 'M' : 'F', more);
    ged += family(i, 2 * i <= 15 ? 2 * i : 100 + i, 2 * i + 1 <= 15 ? 2 * i + 1 : 0,
                  "1 CHIL @I" + std::to_string(i) + "@\n");
  }
  for (int i = 8; i <= 15; ++i) ged += person(100 + i, "Far /Away/", 'M');
  HostileRun fits(gedcom(ged), {"-C32760"});  // numbers 32760 to 32767
  fits.expectComplete("-C32760");
  EXPECT_EQ(fits.chartNumbers().size(), 9u);
  EXPECT_EQ(fits.chartNumbers().back(), "32767");
  HostileRun over(gedcom(ged), {"-C32761"});
  EXPECT_EQ(over.result.status, 255);
  EXPECT_EQ(over.result.err, "Too many charts: chart number would pass 32767. Aborting\n");
  EXPECT_TRUE(over.sheets.empty());  // chart 1 needed a ninth number
}

// A report's name planted as a link in a folder that everyone may write to
// and that keeps each user's files their own (sticky, as /tmp): the run
// follows it only when the run's user or the folder's owner made it;
// another user's link would make the run write over a file that user
// chose.  Elsewhere a report is reached through links as any path is.
TEST(HostileInput, ReportLinksOfOtherUsersInSharedFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
  const uid_t other = 65534;
  struct Case {
    const char* what;
    const char* report;      // the report that is a link
    mode_t folderMode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link, sticky shared folder", "pedigree.rpt", 01777, 0, other, false},
      {"another user's link as the name index", "pedigree.ndx", 01777, 0, other, false},
      {"the folder owner's link", "pedigree.rpt", 01777, other, other, true},
      {"the run's own link", "pedigree.rpt", 01777, other, 0, true},
      {"another user's link, folder not sticky", "pedigree.rpt", 0777, 0, other, true},
      {"another user's link, sticky but not shared", "pedigree.ndx", 01755, 0, other, true},
  };
  for (const Case& c : cases) {
    TempDir dir(false);
    TempDir outside(false);
    const std::string victim = outside.file("victim");
    writeFile(victim, "the victim's own file\n");
    writeFile(dir.file("h.ged"), gedcom(person(1, "A /B/", 'M')));
    ASSERT_EQ(symlink(victim.c_str(), dir.file(c.report).c_str()), 0);
    ASSERT_EQ(lchown(dir.file(c.report).c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(chown(dir.path.c_str(), c.folderOwner, c.folderOwner), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), c.folderMode), 0);
    RunResult r = runPedigree({"h.ged"}, dir.path, {"TMP=" + dir.path});
    if (c.followed) {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
      EXPECT_NE(readFile(victim), "the victim's own file\n") << c.what;
    } else {
      EXPECT_EQ(r.status, 255) << c.what;
      EXPECT_EQ(r.err, c.report == std::string("pedigree.rpt")
                           ? "Unable to open output file pedigree.rpt. Aborting\n"
                           : "Unable to open pedigree.ndx\n")
          << c.what;
      EXPECT_EQ(readFile(victim), "the victim's own file\n") << c.what;
    }
    chmod(dir.path.c_str(), 0700);
  }
}

}  // namespace
