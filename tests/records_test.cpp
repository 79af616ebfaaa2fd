// Individual and family records: the tag rule, cross-references, names,
// and the readers over small fixtures, a large generated file and the real
// exported files.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "gedcom/gedhash.h"
#include "gedcom/records.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace {

// The argument points at the tag itself, behind any level number. The word ends at a blank, a tab
// or the end of the string, and case counts. Some shortened tags are accepted, and the table fixes
// which tag wins where two would fit: "CH" gives CHIL although CHR also starts that way, and "FAM"
// gives FAMC, not FAMS. "F" and "M" are refused with -1, as is a word that runs past a known tag,
// such as "NAMEX".
TEST(Records, TagCode) {
  const std::pair<const char*, int> cases[] = {
      {"NAME John", kTagName}, {"NAM", kTagName}, {"FAM", kTagFamc}, {"FAMS @F1@", kTagFams},
      {"CH", kTagChil},        {"CHR", kTagChr},  {"H", kTagHusb},   {"BURI", kTagBuri},
      {"F", -1},               {"AM", -1},        {"M", -1},         {"BAPL", -1},
      {"REFN", -1},            {"_UID", -1},      {"", -1},          {"name", -1},
      {"NAMEX", -1},           {"SEX\tM", kTagSex},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", -1},  // longer than any tag word
  };
  for (const auto& [position, code] : cases) EXPECT_EQ(tagCode(position), code) << position;
}

// The name runs from behind the first @ to the next @ or, without one, to the end of the line. A
// line with no @, or with nothing between the two, gives an empty string, and a second reference
// on the line is ignored.
TEST(Records, XrefOf) {
  const std::pair<const char*, const char*> cases[] = {
      {"1 FAMS @F1@", "F1"}, {"1 FAMC @F2", "F2"}, {"1 HUSB", ""}, {"1 WIFE @@", ""},
      {"1 CHIL @I1@ @I2@", "I1"},
  };
  for (const auto& [line, name] : cases) EXPECT_EQ(xrefOf(line), name) << line;
}

TEST(Records, SplitName) {
  struct Case {
    const char* line;
    const char* given;
    const char* middle;
    const char* surname;
  };
  const Case cases[] = {
      {"1 NAME John Henry /Smith/", "John", "Henry", "Smith"},
      {"1 NAME /Smith/", "", "", "Smith"},
      {"1 NAME John Smith", "John", "Smith", ""},
      {"1 NAME John /Smith/ Jr.", "John", "", "Smith"},
      {"1 NAME John /Smith Jr", "John", "", "Smith"},
      {"1 NAME John / Smith", "John", "", ""},
      {"1 NAME John / Smith /", "John", "", "Smith"},
      {"1 NAME  John   Paul  George /X/", "John", "Paul  George", "X"},
      {"1 NAME John\tPaul", "John\tPaul", "", ""},
      {"1 NAME", "", "", ""},
      {"1 NAME Mary-Ann /O'Neil-Smith", "Mary-Ann", "", "O"},
  };
  for (const Case& c : cases) {
    Person person;
    for (char* field : {person.givenName, person.middleNames, person.surname}) {
      memset(field, 0x55, sizeof person.surname);
    }
    splitName(c.line, person);
    EXPECT_STREQ(person.givenName, c.given) << c.line;
    EXPECT_STREQ(person.middleNames, c.middle) << c.line;
    EXPECT_STREQ(person.surname, c.surname) << c.line;
  }
  // Every part keeps at most 49 characters and the rest of its field zero.
  std::string longPart(60, 'a');
  Person person;
  splitName(("1 NAME " + longPart + " " + longPart + " /" + longPart + "/").c_str(), person);
  for (const char* field : {person.givenName, person.middleNames, person.surname}) {
    EXPECT_EQ(std::string(field, 50), longPart.substr(0, 49) + '\0');
  }
  // Without a limit the parts come whole.
  std::string surname, given, middle;
  splitNameParts(("1 NAME " + longPart + " " + longPart + " /" + longPart + "/").c_str(),
                 std::string::npos, surname, given, middle);
  EXPECT_EQ(surname, longPart);
  EXPECT_EQ(given, longPart);
  EXPECT_EQ(middle, longPart);
}

// Builds and opens the index of text (written as "t.ged") in the current
// directory, as the run sequence does.
void openFixture(RecordIndex& index, const std::string& text) {
  writeFile("t.ged", text);
  indexStartup(index);
  testing::internal::CaptureStdout();
  buildIndex(index, "t.ged");
  testing::internal::GetCapturedStdout();
  openIndex(index, "t.ged");
  index.rin_max = index.rinCount;
}

// Compares the bytes of the whole record, so a reader passes only if it clears everything, not
// just the fields it knows.
bool isEmpty(const void* record, size_t size) {
  std::string zero(size, '\0');
  return memcmp(record, zero.data(), size) == 0;
}

bool isEmptyPerson(const Person& p) {
  for (const char* field : {p.surname, p.middleNames, p.givenName}) {
    if (!isEmpty(field, sizeof p.surname)) return false;
  }
  for (const Event* event : {&p.birth, &p.christening, &p.death, &p.burial}) {
    if (!isEmpty(event, sizeof *event)) return false;
  }
  return p.sex == 0 && p.spouseFamily == 0 && p.parentFamily == 0 && p.rin == 0 &&
         !p.diedOnRecord && !p.restricted && !p.whole;
}

// The seven characters of "2 NOTE " and 293 letters make a line of exactly 300; the next constant
// reaches 100,000 the same way. These strings must stay above kPeople, which is built from them
// when the program starts, in order of definition.
const std::string kNote300 = "2 NOTE " + std::string(293, 'n');
const std::string kCont100000 = "3 CONT " + std::string(99993, 'c');
const std::string kDate25 = "1234567890123456789012345";
const std::string kPlace60 = std::string(30, 'p') + std::string(30, 'q');

// Records are numbered by kind in file order: I1, I2 and I3 become individuals 1 to 3, F1 and F2
// families 1 and 2, and S1 counts as neither. Inserting a record shifts the numbers the tests
// below expect. F9 and I9 are deliberately absent, and some links name a record of the wrong kind.
const std::string kPeople = crlf(
    "0 HEAD\n"
    "0 @I1@ INDI\n"
    "1 NAME John Henry /Smith/\n"
    "1 SEX M\n"
    "1 BIRT\n2 DATE 3 MAR 1850\n3 TIME 10:00\n2 PLAC Oslo\n"
    "1 _UID 12345\n"
    "1 CHR\n2 DATE " + kDate25 + "\n2 PLAC " + kPlace60 + "\n"
    "1 DEAT\n2 DATE 1 JAN 1900\n"
    "1 BURI\n2 PLAC Bergen\n" + kNote300 + "\n" +
    "1 FAMS @F1@\n"
    "1 FAMS @F9@\n" + kCont100000 + "\n" +
    "1 FAMC @F2@\n"
    "0 @I2@ INDI\n"
    "1 NAME /Doe/\n"
    "99999 JUNK\n"
    "1 SEX\n"
    "1 BIRT\n2 DATE 1 JAN 1800\n"
    "1 BIRT\n99999 JUNK\n2 PLAC York\n"
    "1 FAMC @I1@\n"
    "0 @F1@ FAM\n"
    "1 HUSB @I1@\n"
    "1 WIFE @I9@\n"
    "1 CHIL @I2@\n1 CHIL @F1@\n1 CHIL @I3@\n"
    "1 MARR\n2 PLAC Oslo\n2 DATE 5 JUN 1875\n"
    "1 HUSB @S1@\n"
    "0 @F2@ FAM\n"
    "1 WIFE @S1@\n"
    "0 @S1@ SOUR\n"
    "0 @I3@ INDI\n"
    "1 NAME Ann /Lee/\n"
    "1 DEAT");  // the file ends here, without a trailer

TEST(Records, ReadPersons) {
  TempDir dir;
  RecordIndex index;
  openFixture(index, kPeople);
  ASSERT_EQ(index.rin_max, 3);
  Person p;
  testing::internal::CaptureStderr();
  readPerson(index, 1, p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to find family record 1 FAMS @F9@\n");
  EXPECT_STREQ(p.givenName, "John");
  EXPECT_STREQ(p.middleNames, "Henry");
  EXPECT_STREQ(p.surname, "Smith");
  EXPECT_EQ(p.sex, 'M');
  EXPECT_STREQ(p.birth.date, "3 MAR 1850");
  EXPECT_STREQ(p.birth.place, "Oslo");
  EXPECT_EQ(std::string(p.christening.date, 20), kDate25.substr(0, 19) + '\0');
  EXPECT_EQ(std::string(p.christening.place, 50), kPlace60.substr(0, 49) + '\0');
  EXPECT_STREQ(p.death.date, "1 JAN 1900");
  EXPECT_STREQ(p.death.place, "");
  EXPECT_STREQ(p.burial.place, "Bergen");
  EXPECT_EQ(p.spouseFamily, 0);  // the last FAMS names no family
  EXPECT_EQ(p.parentFamily, 2);  // found behind lines of 300 and 100,000 bytes
  EXPECT_EQ(p.rin, 1);

  testing::internal::CaptureStderr();
  readPerson(index, 2, p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to find family record 1 FAMC @I1@\n");
  EXPECT_STREQ(p.surname, "Doe");
  EXPECT_STREQ(p.givenName, "");
  EXPECT_EQ(p.sex, 0);
  EXPECT_STREQ(p.birth.date, "1 JAN 1800");  // kept by the second BIRT
  EXPECT_STREQ(p.birth.place, "York");
  EXPECT_EQ(p.parentFamily, 0);  // an individual is no family
  EXPECT_EQ(p.rin, 2);

  readPerson(index, 3, p);
  EXPECT_STREQ(p.givenName, "Ann");
  EXPECT_EQ(p.sex, 'D');
  EXPECT_TRUE(isEmpty(&p.death, sizeof p.death));
  EXPECT_EQ(p.rin, 3);

  for (int32_t rin : {0, 4, -1, INT32_MIN}) {
    readPerson(index, 2, p);
    readPerson(index, rin, p);
    EXPECT_TRUE(isEmptyPerson(p)) << rin;
  }
  closeIndex(index, true);
}

TEST(Records, ReadFamilies) {
  TempDir dir;
  RecordIndex index;
  openFixture(index, kPeople);
  ASSERT_EQ(index.max_mrin, 2);
  Family f;
  testing::internal::CaptureStderr();
  readFamily(index, 1, f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to find wife 1 WIFE @I9@\n"
            "Unable to find child 1 CHIL @F1@\n"
            "Unable to find husband 1 HUSB @S1@\n");
  EXPECT_EQ(f.husband, 0);  // the last HUSB names a source
  EXPECT_EQ(f.wife, 0);
  EXPECT_EQ(f.child, 3);
  EXPECT_STREQ(f.marriage.date, "5 JUN 1875");
  EXPECT_STREQ(f.marriage.place, "Oslo");
  EXPECT_EQ(f.wifeNextFamily, 0);
  EXPECT_EQ(f.husbandNextFamily, 0);
  EXPECT_EQ(f.mrin, 1);
  for (int32_t mrin : {0, 3, -2}) {
    f.husband = f.wife = f.child = f.mrin = 7;
    f.marriage.date[0] = 'x';
    readFamily(index, mrin, f);
    EXPECT_TRUE(isEmpty(&f.marriage, sizeof f.marriage) && f.husband == 0 && f.wife == 0 &&
                f.child == 0 && f.mrin == 0 && !f.wholeMarriage)
        << mrin;
  }
  closeIndex(index, true);
}

// The parents' family: the last FAMC tied by birth (no PEDI, or PEDI birth
// in any case); another tie only when there is no such FAMC.  @VOID@ links
// are no links and say nothing.  RESN values are a list.
TEST(Records, BirthParentsVoidLinksAndRestrictions) {
  TempDir dir;
  RecordIndex index;
  openFixture(index,
              "0 HEAD\n"
              "0 @I1@ INDI\n1 FAMC @F1@\n1 FAMC @F2@\n2 PEDI adopted\n"
              "0 @I2@ INDI\n1 FAMC @F2@\n2 PEDI foster\n1 FAMC @F1@\n2 PEDI BIRTH\n1 FAMC @F3@\n2 PEDI sealing\n"
              "0 @I3@ INDI\n1 FAMC @F1@\n2 PEDI adopted\n1 FAMC @F3@\n2 PEDI Something\n"
              "0 @I4@ INDI\n1 FAMC @F1@\n1 FAMC @F2@\n1 RESN CONFIDENTIAL, LOCKED\n"
              "0 @I5@ INDI\n1 FAMC @F2@\n2 PEDI adopted\n1 FAMC @VOID@\n1 FAMS @VOID@\n1 RESN locked\n"
              "0 @I6@ INDI\n1 FAMC @F1@\n2 PEDI\n1 FAMC @F2@\n2 PEDI adopted\n1 RESN locked,privacy\n"
              "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @VOID@\n1 CHIL @I2@\n1 CHIL @VOID@\n"
              "0 @F2@ FAM\n1 HUSB @VOID@\n"
              "0 @F3@ FAM\n"
              "0 TRLR\n");
  struct Case {
    int32_t rin;
    int32_t parents;
    bool restricted;
  };
  const Case cases[] = {
      {1, 1, false},  // the birth family before the adoptive one
      {2, 1, false},  // PEDI BIRTH among other ties
      {3, 3, false},  // no birth tie: the last FAMC
      {4, 2, true},   // no PEDI: the last FAMC, as ever; a RESN list
      {5, 0, false},  // FAMC @VOID@ is a birth tie to no family
      {6, 1, true},   // an empty PEDI is no PEDI
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    const Person& p = personRecord(index, c.rin);
    EXPECT_EQ(p.parentFamily, c.parents) << c.rin;
    EXPECT_EQ(p.restricted, c.restricted) << c.rin;
    EXPECT_EQ(p.spouseFamily, 0) << c.rin;
  }
  const Family& f1 = familyRecord(index, 1);
  EXPECT_EQ(f1.wife, 0);
  EXPECT_EQ(f1.child, 0);  // the last CHIL is @VOID@
  EXPECT_EQ(familyRecord(index, 2).husband, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  closeIndex(index, true);
}

TEST(RecordsDeathTest, ReaderFailuresEndTheRun) {
  struct Case {
    const char* what;
    void (*read)(RecordIndex& index);
    const char* message;
  };
  const Case cases[] = {
      {"no individual count",
       [](RecordIndex& index) {
         index.rin_max = 0;
         Person p;
         readPerson(index, 0, p);
       },
       "^\nApplication err.  Must fill in rin_max. Aborting\n$"},
      {"no family count",
       [](RecordIndex& index) {
         index.max_mrin = 0;
         Family f;
         readFamily(index, 1, f);
       },
       "^\nApplication err.  Must fill in max_mrin. Aborting\n$"},
      {"individual beyond the index",
       [](RecordIndex& index) {
         index.rin_max = index.rinCount + 1;
         Person p;
         readPerson(index, index.rin_max, p);
       },
       "^Error searching for rin 4\n$"},
      // The table cut short under the run: its read error (on standard
      // output) ends the run before the record is looked for.
      {"family table cut short during the run",
       [](RecordIndex& index) {
         ++index.max_mrin;
         writeFile("t.gdm", "");
         Family f;
         readFamily(index, 1, f);
       },
       "^$"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    EXPECT_RUN_EXIT(
        {
          RecordIndex index;
          openFixture(index, kPeople);
          c.read(index);
          exit(0);
        },
        testing::ExitedWithCode(255), c.message)
        << c.what;
  }
}

// Index files of another GEDCOM file of the same base name are used as
// they are; offsets that do not fit this file, up to the largest the
// field holds, never crash the reader.
TEST(RecordsDeathTest, OffsetsThatDoNotFitTheFile) {
  auto readWithOffset = [](GedcomOffset offset) {
    RecordIndex index;
    openFixture(index, kPeople);
    std::string gdr = readFile("t.gdr");
    const unsigned char bytes[4] = {static_cast<unsigned char>(offset),
                                    static_cast<unsigned char>(offset >> 8),
                                    static_cast<unsigned char>(offset >> 16),
                                    static_cast<unsigned char>(offset >> 24)};
    gdr.replace(20, 4, reinterpret_cast<const char*>(bytes), 4);
    closeIndex(index, false);
    writeFile("t.gdr", gdr);
    openIndex(index, "t.ged");
    Person p;
    readPerson(index, 1, p);
    exit(p.rin == 1 && p.surname[0] == '\0' ? 0 : 1);
  };
  for (GedcomOffset offset : {GedcomOffset{1} << 30, GedcomOffset{INT32_MAX},
                              GedcomOffset{1} << 31, GedcomOffset{UINT32_MAX}}) {
    TempDir dir;
    EXPECT_RUN_EXIT(readWithOffset(offset), testing::ExitedWithCode(0), "") << offset;
  }
}

// More individuals and families than 16-bit counts can hold.
TEST(Records, FortyThousandIndividuals) {
  TempDir dir;
  RecordIndex index;
  const int n = 40000;
  std::string text = "0 HEAD\n";
  for (int i = 1; i <= n; ++i) {
    std::string k = std::to_string(i);
    text += "0 @I" + k + "@ INDI\n1 NAME Given" + k + " /Sur" + k + "/\n1 FAMS @F" + k + "@\n";
    if (i > 1) text += "1 FAMC @F" + std::to_string(i - 1) + "@\n";
    text += "0 @F" + k + "@ FAM\n1 HUSB @I" + k + "@\n";
    if (i < n) text += "1 CHIL @I" + std::to_string(i + 1) + "@\n";
  }
  openFixture(index, crlf(text + "0 TRLR\n"));
  EXPECT_EQ(index.rinCount, n);
  EXPECT_EQ(index.max_mrin, n);
  for (int32_t rin : {1, 32767, 32768, 39999, n}) {
    Person p;
    readPerson(index, rin, p);
    EXPECT_EQ(std::string(p.surname), "Sur" + std::to_string(rin));
    EXPECT_EQ(p.spouseFamily, rin);
    EXPECT_EQ(p.parentFamily, rin - 1);
    Family f;
    readFamily(index, rin, f);
    EXPECT_EQ(f.husband, rin);
    EXPECT_EQ(f.child, rin < n ? rin + 1 : 0);
  }
  // During a hold every record handed out stays as it was read, though
  // later requests of other numbers take its cache slot; a second hold
  // reuses the records the first one set aside.
  for (int round = 0; round < 2; ++round) {
    holdRecords(index);
    std::vector<const Person*> held;
    for (int32_t rin = 1; rin <= 3000; ++rin) held.push_back(&personRecord(index, rin));
    for (int32_t rin = 1; rin <= 3000; ++rin) {
      ASSERT_EQ(held[rin - 1]->rin, rin);
      ASSERT_EQ(std::string(held[rin - 1]->surname), "Sur" + std::to_string(rin));
    }
    releaseRecords(index);
  }
  closeIndex(index, true);
}

// Every real exported file indexes and reads completely.
TEST(Records, SharedExportedFiles) {
  const std::string data = sharedDataDir();
  if (data.empty()) GTEST_SKIP() << "no shared/data beside the source tree";
  for (const std::string& name : listDir(data)) {
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".ged") != 0) continue;
    TempDir dir;
    RecordIndex index;
    indexStartup(index);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    buildIndex(index, data + "/" + name);
    openIndex(index, data + "/" + name);
    index.rin_max = index.rinCount;
    int32_t people = 0;
    for (int32_t rin = 1; rin <= index.rinCount; ++rin) {
      Person p;
      readPerson(index, rin, p);
      if (p.givenName[0] || p.surname[0]) ++people;
      Family f;
      if (p.parentFamily && index.max_mrin) readFamily(index, p.parentFamily, f);
    }
    for (int32_t mrin = 1; mrin <= index.max_mrin; ++mrin) {
      Family f;
      readFamily(index, mrin, f);
      EXPECT_EQ(f.mrin, mrin);
    }
    closeIndex(index, true);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(people, index.rinCount) << name << "\n" << out << err;
  }
}

}  // namespace
