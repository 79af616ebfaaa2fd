// Finding persons: the folding of names for sorting and matching, the
// listing (--list) and the choice of number 1 and spouse (--start,
// --spouse), run on tests/fixtures/living.ged (people listed in
// tests/living_test.cpp, plus Ann Smith, Emile Odegaard with accents, and
// Olaf OAKES in capitals).
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "driver/namefold.h"
#include "text/utf8.h"
#include "support/test_support.h"

namespace {

TEST(NameFold, CaseAndAccentsFoldToPlainLetters) {
  const struct {
    // Literals are split where a hex digit follows an escape: in "\x96" "degaard" the d would
    // otherwise be read as part of the escape.
    const char* text;
    const char* folded;
  } cases[] = {
      {"Smith", "smith"},
      {"\xC3\x96" "degaard", "odegaard"},          // UTF-8 capital O with diaeresis
      {"\xC3\xA9mile", "emile"},                   // UTF-8 small e with acute
      {"Stra\xC3\x9F" "e", "strasse"},             // sharp s
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "lodz"},    // Latin Extended-A
      {"\xC5\x92" "uvre", "oeuvre"},               // ligature
      {"\xD6" "degaard", "odegaard"},              // a Latin-1 byte
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},  // Cyrillic kept
      {"\xC3", "a"},                               // a cut sequence is a Latin-1 byte
  };
  for (const auto& c : cases) EXPECT_EQ(foldName(c.text), c.folded) << c.text;
}

// Runs leave index files beside the GEDCOM file, so they work on a copy. Returning the path lets
// the call stand as the directory argument of runPedigree.
std::string fixtureDir(TempDir& dir) {
  writeFile(dir.file("living.ged"), readFile(sourcePath("tests/fixtures/living.ged")));
  return dir.path;
}

// The RIN is right-aligned in the first 8 columns, which is what the RIN parsing in
// MatchesAndStatuses relies on.
const std::string kHeader =
    "     RIN  XREF            NAME                            BORN                 DIED\n";

TEST(PersonList, EveryoneSortedBySurnameThenGivenNames) {
  TempDir dir;
  RunResult run = runPedigree({"--list", "living.ged"}, fixtureDir(dir));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The order is that of folded surnames: oakes, odegaard, old. By raw bytes the accented capital
  // (0xC3) would sort after every ASCII surname. Equal surnames go by given names, so Abe Young
  // precedes Annie Young.
  EXPECT_EQ(run.out,
            kHeader +
                "      16  @I16@           Olaf OAKES\n"
                "      15  @I15@           \xC3\x89mile \xC3\x96" "degaard                  "
                "2 FEB 1901           1980\n"
                "       3  @I3@            Cara Old                        1950\n"
                "       6  @I6@            Fred Old\n"
                "       7  @I7@            Gina Old                        1880\n"
                "      11  @I11@           Hal Old\n"
                "      13  @I13@           Ivy Old\n"
                "      12  @I12@           Jo Old\n"
                "      14  @I14@           Ann Smith                       1990\n"
                "       5  @I5@            Eve Smith                       1895\n"
                "      10  @I10@           Abe Young\n"
                "       1  @I1@            Annie Young                     5 MAY 2013\n"
                "       2  @I2@            Bob Young\n"
                "       4  @I4@            Dan Young\n"
                "       8  @I8@            Ed Young\n"
                "       9  @I9@            Flo Young\n");
  // No chart, no report, the index kept.
  EXPECT_EQ(listDir(dir.path),
            (std::vector<std::string>{"living.gdi", "living.gdm", "living.gdr", "living.ged"}));
}

TEST(PersonList, MatchesAndStatuses) {
  TempDir dir;
  fixtureDir(dir);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> rins;  // the RIN column of the lines, in order
    int status;
    std::string err;
  } cases[] = {
      {{"--list=ANN", "living.ged"}, {"14", "1"}, 0, ""},
      {{"--list=odeg", "living.ged"}, {"15"}, 0, ""},      // accents ignored
      {{"--list=Young Ann", "living.ged"}, {"1"}, 0, ""},  // surname first
      {{"--list=nobody", "living.ged"}, {}, 1, "No person matches \"nobody\" in living.ged\n"},
      {{"--first-name", "--list=annie", "living.ged"}, {}, 1,
       "No person matches \"annie\" in living.ged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    RunResult run = runPedigree(c.args, dir.path);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    ASSERT_EQ(run.out.compare(0, kHeader.size(), kHeader), 0);
    std::vector<std::string> rins;
    for (size_t at = kHeader.size(); at < run.out.size(); at = run.out.find('\n', at) + 1) {
      rins.push_back(run.out.substr(at, 8).substr(run.out.substr(at, 8).find_first_not_of(' ')));
    }
    EXPECT_EQ(rins, c.rins);
  }
  // With several files, each list follows its file's name.
  writeFile(dir.file("other.ged"), "0 HEAD\r\n0 @P1@ INDI\r\n1 NAME Ann /Other/\r\n0 TRLR\r\n");
  RunResult two = runPedigree({"--list=ann o", "living.ged", "other.ged"}, dir.path);
  EXPECT_EQ(two.out, "living.ged\n" + kHeader + "other.ged\n" + kHeader +
                         "       1  @P1@            Ann Other\n");
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.err, "No person matches \"ann o\" in living.ged\n");
}

// The listing is UTF-8 from the file's own character set, with or without
// --plain, and shows control characters as U+FFFD; the chart report of
// the same file keeps the file's bytes.
TEST(PersonList, Utf8FromTheFileAndNoControlCharacters) {
  TempDir dir;
  writeFile(dir.file("a.ged"),
            "0 HEAD\n1 CHAR ANSEL\n0 @I1@ INDI\n1 NAME Ren\xE2" "e /Smith/\n"
            "0 @I2@ INDI\n1 NAME Esc\x1B[31m\x07 /X\x0CY\x7F/\n1 BIRT\n2 DATE 1\x08 JAN 1900\n"
            "0 TRLR\n");
  const std::string listed = kHeader +
                             "       1  @I1@            Ren\xC3\xA9 Smith\n"
                             "       2  @I2@            Esc\uFFFD[31m\uFFFD X\uFFFDY\uFFFD"
                             "                  1\uFFFD JAN 1900\n";
  for (const char* plain : {"--plain", "--list"}) {
    SCOPED_TRACE(plain);
    std::vector<std::string> args = {"--list", "a.ged"};
    if (plain == std::string("--plain")) args.insert(args.begin(), plain);
    RunResult run = runPedigree(args, dir.path);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, listed);
  }
  RunResult chart = runPedigree({"-r2", "a.ged"}, dir.path);
  EXPECT_EQ(chart.status, 0);
  EXPECT_NE(readFile(dir.file("pedigree.rpt")).find("Esc\x1B[31m\x07 X\x0CY\x7F"), std::string::npos);
  RunResult plain = runPedigree({"--plain", "-r2", "a.ged"}, dir.path);
  EXPECT_EQ(plain.status, 0);
  for (const char* report : {"pedigree.rpt", "pedigree.ndx"}) {
    const std::string text = readFile(dir.file(report));
    EXPECT_NE(text.find("Esc\uFFFD[31m\uFFFD"), std::string::npos) << report;
    EXPECT_NE(text.find("X\uFFFDY\uFFFD"), std::string::npos) << report;
    for (char c : text) {
      EXPECT_TRUE(c == '\n' || c == '\f' || !isControlByte(c)) << report << " " << int{c};
    }
  }
}

// A file of many persons, more than one block of the listing's workers:
// names drawn over the whole file so that every block holds every name,
// and links to no family in persons of several blocks.
constexpr int kManyPersons = 10000;
const int kUnlinked[] = {3, 4100, 8191, 9999};

std::string manyPersonsFile() {
  static const char* const surnames[] = {"Abel", "Baker", "Cole", "Dunn", "Eames",
                                         "Frost", "Gray", "Hale", "Irwin", "Jones", "Kerr"};
  static const char* const givens[] = {"Ada", "Bea", "Carl", "Dora", "Emil", "Finn", "Gus"};
  std::string ged = "0 HEAD\n1 CHAR UTF-8\n0 @F1@ FAM\n";
  for (int rin = 1; rin <= kManyPersons; ++rin) {
    ged += "0 @I" + std::to_string(rin) + "@ INDI\n1 NAME " + givens[(rin * 5) % 7] + " /" +
           surnames[(rin * 7919) % 11] + "/\n1 BIRT\n2 DATE " + std::to_string(1000 + rin) +
           "\n1 FAMC @F1@\n";
    for (int unlinked : kUnlinked) {
      if (rin == unlinked) ged += "1 FAMS @NO" + std::to_string(rin) + "@\n";
    }
  }
  return ged + "0 TRLR\n";
}

// The columns of a listing's lines: RIN, given name, surname.
struct ListedName {
  int rin;
  std::string given;
  std::string surname;
};

std::vector<ListedName> listedNames(const std::string& out) {
  std::vector<ListedName> names;
  size_t at = out.find('\n') + 1;  // past the header
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::istringstream line(out.substr(at, end - at));
    ListedName name;
    std::string xref;
    line >> name.rin >> xref >> name.given >> name.surname;
    names.push_back(name);
    at = end + 1;
  }
  return names;
}

// Read, laid out and sorted in blocks on several threads, the persons come
// out as one list sorted by surname, given name and RIN, each once; the
// persons whose links are not found are reported once each, in RIN order,
// before anything is listed, as reading them one by one reports them.
TEST(PersonList, ManyPersonsInBlocksGiveOneSortedList) {
  TempDir dir;
  writeFile(dir.file("many.ged"), manyPersonsFile());
  std::string unlinkedMessages;
  for (int rin : kUnlinked) {
    unlinkedMessages +=
        "Unable to find family record 1 FAMS @NO" + std::to_string(rin) + "@\n";
  }
  for (const std::string text : {"", "a"}) {
    SCOPED_TRACE(text);
    RunResult run = runPedigree({text.empty() ? "--list" : "--list=" + text, "many.ged"}, dir.path);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, unlinkedMessages);
    std::vector<ListedName> names = listedNames(run.out);
    std::vector<bool> seen(kManyPersons + 1, false);
    for (size_t i = 0; i < names.size(); ++i) {
      const ListedName& name = names[i];
      ASSERT_TRUE(name.rin >= 1 && name.rin <= kManyPersons && !seen[name.rin]) << name.rin;
      seen[name.rin] = true;
      if (i > 0) {
        const ListedName& before = names[i - 1];
        EXPECT_LT(std::tie(before.surname, before.given, before.rin),
                  std::tie(name.surname, name.given, name.rin));
      }
    }
    if (text.empty()) {
      EXPECT_EQ(names.size(), size_t{kManyPersons});
    }
  }
  // Those of one surname, from every block.
  RunResult irwins = runPedigree({"--list=IRWIN", "many.ged"}, dir.path);
  size_t expected = 0;
  for (int rin = 1; rin <= kManyPersons; ++rin) expected += (rin * 7919) % 11 == 8;
  std::vector<ListedName> names = listedNames(irwins.out);
  EXPECT_EQ(names.size(), expected);
  for (const ListedName& name : names) EXPECT_EQ(name.surname, "Irwin");
  // One line whole: the RIN of the last person and its birth date.
  RunResult last = runPedigree({"--list", "many.ged"}, dir.path);
  EXPECT_NE(last.out.find("\n   10000  @I10000@        Gus Kerr                        11000\n"),
            std::string::npos);
}

// Number 1 of the first chart, from the name line of its slot.
std::string numberOne(const std::string& dir) {
  std::vector<Sheet> sheets = sheetsOf(readFile(dir + "/pedigree.rpt"));
  // An empty result makes the caller's comparison fail instead of indexing a sheet that is not
  // there.
  if (sheets.empty()) return "";
  const std::string& row = sheets[0].rows[31];
  // The name runs from the first hyphen to the next double one, so the single hyphen before the
  // RIN is kept: "-Fred Old-6--" gives "Fred Old-6".
  size_t start = row.find('-') + 1;
  return row.substr(start, row.find("--", start) - start);
}

TEST(StartPerson, ChosenByCrossReferenceRinOrName) {
  TempDir dir;
  fixtureDir(dir);
  const struct {
    std::vector<std::string> args;
    std::string numberOne;
    std::string spouseLine;  // "" for none
  } cases[] = {
      {{"--start=@I6@", "living.ged"}, "Fred Old-6", ""},
      {{"--start", "I6", "living.ged"}, "Fred Old-6", ""},
      {{"--start=6", "living.ged"}, "Fred Old-6", ""},
      {{"--start=fred", "living.ged"}, "Fred Old-6", ""},
      {{"--start=Fred", "--spouse=gina old", "living.ged"}, "Fred Old-6", "Spouse Gina Old-7"},
      {{"-r2", "--start=Eve", "-s9", "living.ged"}, "Eve Smith-5", "Spouse Flo Young-9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult run = runPedigree(c.args, dir.path);
    // The cases share a directory and the first five expect the same number 1, so a report left by
    // an earlier case could pass for this one's. A failed run therefore stops the test.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(numberOne(dir.path), c.numberOne);
    std::string report = readFile(dir.file("pedigree.rpt"));
    if (!c.spouseLine.empty()) {
      EXPECT_NE(report.find(c.spouseLine), std::string::npos);
    }
    // The settings print is that of the short options alone.
    EXPECT_NE(run.out.find("\"r\" Start rin " + std::string(c.args[0] == "-r2" ? "2" : "1")),
              std::string::npos);
  }
}

// An ambiguous choice prints the candidates as list lines without the header, and a cross
// reference that fits no person fails like an unknown name. Both end with 255, unlike the 1 of a
// --list without matches.
TEST(StartPerson, NoneOrSeveralEndTheRun) {
  TempDir dir;
  fixtureDir(dir);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--start=Smith", "living.ged"},
       "2 persons match \"Smith\":\n"
       "      14  @I14@           Ann Smith                       1990\n"
       "       5  @I5@            Eve Smith                       1895\n"},
      {{"--spouse=Nobody", "living.ged"}, "No person matches \"Nobody\" in living.ged\n"},
      {{"--start=@F1@", "living.ged"}, "No person matches \"@F1@\" in living.ged\n"},
      {{"--start=@I99@", "living.ged"}, "No person matches \"@I99@\" in living.ged\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult run = runPedigree(c.args, dir.path);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 255);
  }
}

}  // namespace
