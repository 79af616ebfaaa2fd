// Whole runs on the forms a GEDCOM file's text comes in: UTF-8 names and
// places whose cuts fall inside characters and whose characters would
// shift columns, the same file in UTF-16 of either byte order and with
// lone CR line ends, and a file of more individuals than 16 bits count.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// A family whose names and places hold letters outside ASCII, where the
// chart's cuts (names to 30 characters, places piece by piece to 30) fall
// next to or inside them.  Surnames begin with distinct ASCII letters, so
// the name index keeps its order when every such letter becomes "#".
// 16 characters of 3 bytes: a place of 48 bytes, which its 49-byte field
// holds whole.
#define kSixteenKanji                                                                    \
  "\xe6\x9d\xb1\xe4\xba\xac\xe9\x83\xbd\xe5\x8d\x83\xe4\xbb\xa3\xe7\x94\xb0\xe5\x8c\xba\xe4\xb8" \
  "\xb8\xe3\x81\xae\xe5\x86\x85\xe4\xb8\x80\xe4\xb8\x81\xe7\x9b\xae\xe4\xb8\x89\xe7\x95\xaa"
const std::string kFamily = std::string() +
    "0 HEAD\n1 CHAR UTF-8\n"
    "0 @I1@ INDI\n1 NAME Patrick /Bront\xc3\xab/\n1 SEX M\n1 FAMC @F1@\n"
    "1 BIRT\n2 DATE 17 MAR 1777\n2 PLAC L\xc3\xb6" "derup, Malm\xc3\xb6hus L\xc3\xa4n, Sweden\n"
    "1 DEAT\n2 PLAC \xc3\x89mile\xc3\x85ngstr\xc3\xb6m\xc3\x98resundZ\xc3\xbcrich\xc3\x86r\xc3\xb8\n"
    "0 @I2@ INDI\n1 NAME J\xc3\xa9r\xc3\xb4me \xc3\x89mile Fr\xc3\xa9" "d\xc3\xa9ric "
    "/Kova\xc4\x8d" "evi\xc4\x87-\xc5\xa0\xc4\x87" "epanovi\xc4\x87/\n1 SEX M\n1 FAMS @F1@\n"
    "1 BIRT\n2 DATE 1 JAN 1750\n2 PLAC \xc5\x81\xc3\xb3" "d\xc5\xba, Wojew\xc3\xb3" "dztwo "
    "\xc5\x82\xc3\xb3" "dzkie, Polska\n"
    "0 @I3@ INDI\n1 NAME Zo\xc3\xab /Lindstr\xc3\xb6m/\n1 SEX F\n1 FAMS @F1@\n"
    "1 DEAT\n2 DATE ABT 1800\n2 PLAC " + kSixteenKanji + "\n"
    "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 CHIL @I1@\n"
    "1 MARR\n2 PLAC Krak\xc3\xb3w, Ma\xc5\x82opolska, Rzeczpospolita Polska\n0 TRLR\n";

// Every character outside ASCII as "#".
std::string folded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      out += '#';
    }
  }
  return out;
}

TEST(TextForms, Utf8IsCutAndAlignedByCharacters) {
  ReportsOfRun utf8 = runOnGedcom(kFamily);
  ASSERT_EQ(utf8.result.status, 0) << utf8.result.err;
  // The same family in ASCII, "#" for every other letter: the sheet, the
  // name index and the progress lines have the same layout character for
  // character.
  std::string ascii = folded(kFamily);
  ascii.replace(ascii.find("UTF-8"), 5, "ASCII");
  ReportsOfRun bytes = runOnGedcom(ascii);
  ASSERT_EQ(bytes.result.status, 0) << bytes.result.err;
  EXPECT_EQ(folded(utf8.report), bytes.report);
  EXPECT_EQ(folded(utf8.names), bytes.names);
  EXPECT_EQ(folded(utf8.result.out), bytes.result.out);

  std::vector<Sheet> sheets = sheetsOf(utf8.report);
  ASSERT_EQ(sheets.size(), 1u);
  const std::vector<std::string>& rows = sheets[0].rows;
  EXPECT_EQ(rows[33].find("| PLACE: L\xc3\xb6" "derup, Malm\xc3\xb6hus L\xc3\xa4n, Sweden   "), 4u);
  EXPECT_EQ(rows[19].find("J\xc3\xa9r\xc3\xb4me \xc3\x89m Kova\xc4\x8d" "evi\xc4\x87-"), 6u);
  EXPECT_EQ(rows[51].find("PLACE: " kSixteenKanji "   "), 6u);
  EXPECT_NE(utf8.names.find("Bront\xc3\xab Patrick" + std::string(18, ' ') +
                            "        1    1    17 MAR 1777"),
            std::string::npos)
      << utf8.names;
}

// Fields of 49 bytes hold only the whole characters of a longer value.
TEST(TextForms, Utf8FieldsEndBeforeACharacterThatWouldNotFit) {
  ReportsOfRun o = runOnGedcom("0 HEAD\n1 CHAR UTF-8\n0 @I1@ INDI\n1 NAME A /B/\n1 SEX M\n1 BIRT\n"
                    "2 PLAC x" kSixteenKanji "\n0 TRLR\n");
  ASSERT_EQ(o.result.status, 0);
  std::vector<Sheet> sheets = sheetsOf(o.report);
  ASSERT_EQ(sheets.size(), 1u);
  // "x" and 16 characters are 49 bytes: the 16th would not fit whole.
  std::string fifteen = std::string(kSixteenKanji).substr(0, 45);
  EXPECT_EQ(sheets[0].rows[33].find("| PLACE: x" + fifteen + " "), 4u);
}

// The family in the other forms a file may take.
struct TextForm {
  const char* what;
  std::string ged;
};
std::vector<TextForm> otherForms() {
  std::string mac = kFamily;
  for (char& c : mac) c = c == '\n' ? '\r' : c;
  return {{"UTF-16 little-endian", utf16Of(kFamily, false)},
          {"UTF-16 big-endian", utf16Of(kFamily, true)},
          {"UTF-16 with CR LF", utf16Of(crlf(kFamily), false)},
          {"lone CR", mac}};
}

TEST(TextForms, Utf16AndLoneCrGiveTheChartsOfTheUtf8File) {
  ReportsOfRun utf8 = runOnGedcom(kFamily);
  ASSERT_EQ(utf8.result.status, 0);
  for (const TextForm& form : otherForms()) {
    ReportsOfRun o = runOnGedcom(form.ged);
    EXPECT_EQ(o.result.status, 0) << form.what << "\n" << o.result.err;
    EXPECT_EQ(o.report, utf8.report) << form.what;
    EXPECT_EQ(o.names, utf8.names) << form.what;
  }
}

// The index of a file in any form is taken again by the next run: its
// sampled entries are found at line starts behind LF, a lone CR, or their
// UTF-16 code units.
TEST(TextForms, IndexOfEveryFormIsReused) {
  for (const TextForm& form : otherForms()) {
    TempDir dir(false);
    writeFile(dir.file("f.ged"), form.ged);
    ASSERT_EQ(runPedigree({"f.ged"}, dir.path).status, 0) << form.what;
    RunResult again = runPedigree({"f.ged"}, dir.path);
    EXPECT_EQ(again.status, 0) << form.what;
    EXPECT_EQ(again.out.find("do not match"), std::string::npos) << form.what;
  }
}

// A made-up file of 70,000 individuals: RINs past 16 bits are charted as
// given, and one past the count is refused.
TEST(TextForms, StartRinsPastSixteenBits) {
  const int kPeople = 70000;
  std::string ged = "0 HEAD\n";
  for (int i = 1; i <= kPeople; ++i) {
    std::string n = std::to_string(i);
    ged += "0 @I" + n + "@ INDI\n1 NAME P" + n + " /Gen/\n1 SEX " + (i % 2 ? "M" : "F") + "\n";
    if (i == 65537) ged += "1 FAMC @F1@\n";
  }
  ged += "0 @F1@ FAM\n1 HUSB @I69999@\n1 WIFE @I70000@\n1 CHIL @I65537@\n0 TRLR\n";

  ReportsOfRun o = runOnGedcom(ged, {"-r", "65537", "-s", "40000"});
  EXPECT_EQ(o.result.status, 0) << o.result.err;
  EXPECT_NE(o.result.out.find("\"r\" Start rin 65537\n\"s\" Start spouse rin 40000\n"),
            std::string::npos);
  std::vector<Sheet> sheets = sheetsOf(o.report);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].rows[31].substr(0, 22), "   1 -P65537 Gen-65537");
  EXPECT_EQ(sheets[0].rows[39].substr(0, 29), "    | Spouse P40000 Gen-40000");
  EXPECT_EQ(sheets[0].rows[19].substr(0, 22), "   2 -P69999 Gen-69999");
  EXPECT_EQ(sheets[0].rows[47].substr(0, 22), "   3 -P70000 Gen-70000");

  ReportsOfRun past = runOnGedcom(ged, {"-r70001"});
  EXPECT_EQ(past.result.status, 255);
  EXPECT_EQ(past.result.err, "No individual with RIN 70001 in f.ged (it has 70000)\n");
}

}  // namespace
