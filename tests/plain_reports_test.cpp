// Whole runs with --plain: the reports in UTF-8 whatever the GEDCOM file's
// character set, with LF line ends and no printer control bytes, laid out
// like the default reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// A family whose names and places hold letters outside ASCII, in UTF-8.
// The name of number 2 is cut to 30 characters next to its accents.
const char* const kFamily =
    "0 HEAD\n@CHAR@"
    "0 @I1@ INDI\n1 NAME Zoë Inés /Müller/\n1 SEX F\n1 FAMC @F1@\n"
    "1 BIRT\n2 DATE 3 MAR 1901\n2 PLAC Genève, Suisse\n"
    "0 @I2@ INDI\n1 NAME François Émile Jérôme /Müller-Lüdenscheid/\n1 SEX M\n1 FAMS @F1@\n"
    "1 BIRT\n2 DATE 1870\n2 PLAC Köln, Preußen\n"
    "0 @I3@ INDI\n1 NAME Åsa /Núñez/\n1 SEX F\n1 FAMS @F1@\n"
    "1 DEAT\n2 DATE 1950\n2 PLAC Montréal, Québec\n"
    "0 @F1@ FAM\n1 HUSB @I2@\n1 WIFE @I3@\n1 CHIL @I1@\n"
    "1 MARR\n2 DATE 1899\n2 PLAC Köln\n0 TRLR\n";

// Each letter of the family outside ASCII, in UTF-8 and in the other sets:
// Windows-1252, CP437, Mac Roman, ANSEL (diacritic before its letter).
struct Letter {
  const char* utf8;
  const char* ansi;
  const char* ibmpc;
  const char* mac;
  const char* ansel;
};
const Letter kLetters[] = {
    {"ë", "\xeb", "\x89", "\x91", "\xe8" "e"}, {"é", "\xe9", "\x82", "\x8e", "\xe2" "e"},
    {"è", "\xe8", "\x8a", "\x8f", "\xe1" "e"}, {"É", "\xc9", "\x90", "\x83", "\xe2" "E"},
    {"ü", "\xfc", "\x81", "\x9f", "\xe8" "u"}, {"ú", "\xfa", "\xa3", "\x9c", "\xe2" "u"},
    {"ö", "\xf6", "\x94", "\x9a", "\xe8" "o"}, {"ô", "\xf4", "\x93", "\x99", "\xe3" "o"},
    {"í", "\xed", "\xa1", "\x92", "\xe2" "i"}, {"ñ", "\xf1", "\xa4", "\x96", "\xe4" "n"},
    {"ç", "\xe7", "\x87", "\x8d", "\xf0" "c"}, {"Å", "\xc5", "\x8f", "\x81", "\xea" "A"},
    {"ß", "\xdf", "\xe1", "\xa7", "\xcf"},
};

// The family with the header line given and its letters in one set.
std::string familyIn(const char* Letter::*set, const std::string& charLine) {
  std::string ged = kFamily;
  ged.replace(ged.find("@CHAR@"), 6, charLine);
  for (const Letter& letter : kLetters) {
    const std::string from = letter.utf8;
    const std::string to = letter.*set;
    for (size_t at = 0; (at = ged.find(from, at)) != std::string::npos; at += to.size()) {
      ged.replace(at, from.size(), to);
    }
  }
  return ged;
}

TEST(PlainReports, EveryCharacterSetGivesTheSameUtf8Reports) {
  const std::string report = reportFixture("plain.rpt");
  const std::string names = reportFixture("plain.ndx");
  const struct {
    const char* what;
    std::string ged;
    std::vector<std::string> args;
  } cases[] = {
      {"UTF-8", familyIn(&Letter::utf8, "1 CHAR UTF-8\n"), {"--plain"}},
      {"UTF-8 undeclared", familyIn(&Letter::utf8, ""), {"--plain"}},
      {"UTF-8, HP printer", familyIn(&Letter::utf8, "1 CHAR UTF-8\n"), {"--plain", "-p1"}},
      {"ANSEL", familyIn(&Letter::ansel, "1 CHAR ANSEL\n"), {"--plain"}},
      {"ANSI", familyIn(&Letter::ansi, "1 CHAR ANSI\n"), {"--plain"}},
      {"ANSI bytes declared ASCII", familyIn(&Letter::ansi, "1 CHAR ASCII\n"), {"--plain"}},
      {"ANSI bytes undeclared", familyIn(&Letter::ansi, ""), {"--plain"}},
      {"IBMPC", familyIn(&Letter::ibmpc, "1 CHAR IBMPC\n"), {"--plain"}},
      {"MACINTOSH", familyIn(&Letter::mac, "1 CHAR MACINTOSH\n"), {"--plain"}},
      {"UTF-16", utf16Of(familyIn(&Letter::utf8, "1 CHAR UNICODE\n"), false), {"--plain"}},
  };
  for (const auto& c : cases) {
    ReportsOfRun r = runOnGedcom(c.ged, c.args);
    EXPECT_EQ(r.result.status, 0) << c.what << "\n" << r.result.err;
    EXPECT_EQ(r.report, report) << c.what;
    EXPECT_EQ(r.names, names) << c.what;
  }
}

// The default reports of the example family (notes pages, several charts,
// both printer types) less their printer bytes and CRs are the plain ones.
TEST(PlainReports, DefaultLayoutWithoutPrinterBytesOrCr) {
  const std::string ged = readFile(sourcePath("examples/family.ged"));
  const struct {
    std::string printer;
    std::vector<std::string> bytes;  // the control bytes of the default report
  } printers[] = {
      {"-p0", {"\x0f", "\x12"}},
      {"-p1", {"\x1b&l6D", "\x1b(8U", "\x1b(s0P", "\x1b&k2S", "\x1b&k0S"}},
  };
  for (const auto& p : printers) {
    ReportsOfRun normal = runOnGedcom(ged, {p.printer, "-L1"});
    ReportsOfRun plain = runOnGedcom(ged, {p.printer, "-L1", "--plain"});
    ASSERT_EQ(plain.result.status, 0) << plain.result.err;
    EXPECT_EQ(plain.result.out, normal.result.out);
    std::string stripped = normal.report;
    for (const std::string& control : p.bytes) {
      for (size_t at; (at = stripped.find(control)) != std::string::npos;) stripped.erase(at, control.size());
    }
    EXPECT_EQ(crlf(plain.report), stripped) << p.printer;
    EXPECT_EQ(crlf(plain.names), normal.names) << p.printer;
    for (const std::string* text : {&plain.report, &plain.names}) {
      EXPECT_EQ(text->find_first_of("\r\x1b\x0f\x12"), std::string::npos) << p.printer;
      EXPECT_EQ(text->back(), '\f') << p.printer;
    }
  }
}

}  // namespace
