// Records read ahead: they are the records, and print the messages, that
// reading on request gives, whatever the line rules, the settings and the
// threads; whole runs that read ahead write what runs that do not would;
// a read error during the bulk reading ends the run as any read error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "driver/run.h"
#include "gedcom/gedhash.h"
#include "gedcom/gedline.h"
#include "gedcom/readahead.h"
#include "gedcom/records.h"
#include "platform/faults.h"
#include "platform/workers.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

constexpr int64_t kNever = INT64_MAX;  // a threshold no run reaches

// Individuals and families enough for several chunks, with what the
// readers must get right: two names (--first-name), events with and
// without dates, RESN lines and lists, links to nothing (messages) and
// @VOID@ links (none), FAMC lines with PEDI ties, control characters
// (U+FFFD with --plain), names, dates and places longer than their
// fields (whole texts), lines longer than the readers' buffer, a "Müller" in the text's own bytes, and a
// last record cut by the trailer.
std::string manyRecords(int n, const std::string& umlaut) {
  std::string text = "0 HEAD\n1 CHAR " + std::string(umlaut == "\xfc" ? "ANSI" : "UTF-8") + "\n";
  for (int i = 1; i <= n; ++i) {
    std::string k = std::to_string(i);
    text += "0 @I" + k + "@ INDI\n1 NAME Given" + k + " Middle /M" + umlaut + "ller" + k + "/\n";
    if (i % 3 == 0) text += "1 NAME Later /Name/\n";
    if (i % 4 != 0) text += std::string("1 SEX ") + (i % 2 ? "M" : "F") + "\n";
    text += "1 BIRT\n2 DATE " + k + " JAN 1800\n" + (i % 9 == 0 ? "3 TIME 12:00\n22 PLAC Deep\n" : "") +
            "2 PLAC Town" + k + (i % 41 == 0 ? "\x1b\x7f" : "") + "\n";
    if (i % 5 == 0) text += "1 DEAT\n";
    if (i % 7 == 0) text += "1 BURI\n2 PLAC " + std::string(60, 'p') + "\n1 NOTE " + std::string(300, 'n') + "\n";
    if (i % 11 == 0) text += "1 RESN privacy\n";
    if (i % 13 == 0) text += "1 RESN locked\n";
    if (i > 1) text += "1 FAMS @F" + std::to_string(i / 2) + "@\n";
    if (i % 17 == 0) text += "1 FAMC @F" + std::to_string(n + i) + "@\n";  // no such family
    if (i % 23 == 0) text += "1 FAMC @F1@\n2 SOUR @S1@\n3 PAGE 2\n2 PEDI Foster\n";  // taken without a birth FAMC
    if (i % 27 == 0) text += "1 FAMS @F2@\n2 PEDI adopted\n3 DATE 1900\n 2 DATE 1901\n";  // no tie of a FAMS
    if (i % 29 == 0) text += "1 FAMS @VOID@\n1 FAMC @VOID@\n2 PEDI birth\n";
    if (i % 31 == 0) text += "1 RESN CONFIDENTIAL, LOCKED\n";
    if (i % 43 == 0) {
      text += "1 DEAT\n2 DATE BET 31 DEC 1797 AND 1 JAN 1798\n2 PLAC " + std::string(70, 'v') +
              "\x1b\n";
    }
    if (i % 47 == 0) text += "1 NAME " + std::string(55, 'g') + " /" + std::string(55, 's') + "/\n";
    if (2 * i > n) continue;
    // Individual i's parents are 2i and 2i + 1, as in an ancestor table.
    text += "1 FAMC @F" + k + "@\n0 @F" + k + "@ FAM\n1 HUSB @I" + std::to_string(2 * i) + "@\n";
    if (i % 19 == 0) text += "1 WIFE @X" + k + "@\n";  // no such individual
    if (i % 37 == 0) text += "1 WIFE @VOID@\n1 CHIL @VOID@\n";
    if (2 * i < n) text += "1 WIFE @I" + std::to_string(2 * i + 1) + "@\n";
    text += "1 CHIL @I" + k + "@\n1 MARR\n2 DATE 1820\n2 PLAC Church" + k +
            (i % 53 == 0 ? std::string(60, 'c') : "") + "\n";
  }
  return text + "0 @I" + std::to_string(n + 1) + "@ INDI\n1 NAME Cut /Short/\n0 TRLR\n1 SEX M\n";
}

std::string withLoneCr(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\n') c = '\r';
  }
  return out;
}

// Builds and opens the index of text (as "t.ged") in the current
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

template <typename T>
void addBytes(std::string& to, const T& value) {
  to.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void addWhole(std::string& to, const WholeEvent& event) {
  to += "|" + event.date + "|" + event.place;
}

// Every field of a record, the whole texts included.
std::string recordBytes(const Person& p) {
  std::string bytes;
  for (const char* field : {p.surname, p.middleNames, p.givenName}) bytes.append(field, 50);
  for (const Event* event : {&p.birth, &p.christening, &p.death, &p.burial}) addBytes(bytes, *event);
  bytes += p.sex;
  for (int32_t number : {p.spouseFamily, p.parentFamily, p.rin}) addBytes(bytes, number);
  bytes += p.diedOnRecord ? 'd' : '-';
  bytes += p.restricted ? 'r' : '-';
  if (p.whole) {
    bytes += "|" + p.whole->surname + "|" + p.whole->middleNames + "|" + p.whole->givenName;
    addWhole(bytes, p.whole->birth);
    addWhole(bytes, p.whole->death);
  }
  return bytes;
}

std::string recordBytes(const Family& f) {
  std::string bytes;
  addBytes(bytes, f.marriage);
  for (int32_t number :
       {f.husband, f.wife, f.child, f.wifeNextFamily, f.husbandNextFamily, f.mrin}) {
    addBytes(bytes, number);
  }
  if (f.wholeMarriage) addWhole(bytes, *f.wholeMarriage);
  return bytes;
}

// Every record of the open index, each with the messages its reading
// printed, read in number order (individuals first).
std::vector<std::string> allRecords(RecordIndex& index) {
  std::vector<std::string> records;
  auto take = [&records](const std::string& record) {
    records.push_back(record + "|" + testing::internal::GetCapturedStderr());
  };
  for (int32_t rin = 1; rin <= index.rinCount; ++rin) {
    testing::internal::CaptureStderr();
    Person p;
    readPerson(index, rin, p);
    take(recordBytes(p));
  }
  for (int32_t mrin = 1; mrin <= index.max_mrin; ++mrin) {
    testing::internal::CaptureStderr();
    Family f;
    readFamily(index, mrin, f);
    take(recordBytes(f));
  }
  return records;
}

TEST(ReadAhead, GivesTheRecordsOfTheLazyReader) {
  const int n = 1300;  // three chunks of individuals, two of families
  struct Case {
    const char* what;
    std::string bytes;
    bool plain;
    bool firstName;
    bool whole = false;
  };
  const std::string utf8 = manyRecords(n, "\xc3\xbc");
  const Case cases[] = {
      {"LF", utf8, false, false},
      {"CR LF, --first-name", crlf(utf8), false, true},
      {"lone CR", withLoneCr(utf8), false, false},
      {"UTF-16 little-endian", utf16Of(utf8, false), false, false},
      {"UTF-16 big-endian, --first-name", utf16Of(utf8, true), false, true},
      {"Windows-1252, --plain", crlf(manyRecords(n, "\xfc")), true, false},
      {"Windows-1252", crlf(manyRecords(n, "\xfc")), false, false},
      {"LF, whole texts", utf8, false, false, true},
      {"Windows-1252, --plain, whole texts", crlf(manyRecords(n, "\xfc")), true, false, true},
  };
  WorkerLimit three(3);
  for (const Case& c : cases) {
    TempDir dir;
    RecordIndex index;
    index.options.readAheadAfter = kNever;
    index.options.plain = c.plain;
    index.options.firstNameOnly = c.firstName;
    index.options.wholeTexts = c.whole;
    openFixture(index, c.bytes);
    ASSERT_EQ(index.rinCount, n + 1) << c.what;
    std::vector<std::string> lazy = allRecords(index);
    if (c.whole) {
      // The long texts come whole (controls shown with --plain), the short
      // ones only in their fields.
      Person p;
      readPerson(index, 43, p);
      ASSERT_TRUE(p.whole) << c.what;
      EXPECT_EQ(p.whole->death.date, "BET 31 DEC 1797 AND 1 JAN 1798");
      EXPECT_STREQ(p.death.date, "BET 31 DEC 1797 AND");
      EXPECT_EQ(p.whole->death.place,
                std::string(70, 'v') + (c.plain ? "\xef\xbf\xbd" : "\x1b"));
      readPerson(index, 47 * 2, p);
      ASSERT_TRUE(p.whole) << c.what;
      EXPECT_EQ(p.whole->surname, std::string(55, 's'));
      EXPECT_EQ(p.whole->givenName, std::string(55, 'g'));
      readPerson(index, 2, p);
      EXPECT_FALSE(p.whole) << c.what;
      Family f;
      readFamily(index, 53, f);
      ASSERT_TRUE(f.wholeMarriage) << c.what;
      EXPECT_EQ(f.wholeMarriage->place, "Church53" + std::string(60, 'c'));
    }
    closeIndex(index, false);
    for (int workers : {0, 3}) {
      index.options.readAheadAfter = 1;
      index.options.readAheadWorkers = workers;
      openIndex(index, "t.ged");
      index.rin_max = index.rinCount;
      std::vector<std::string> ahead = allRecords(index);
      // Without workers every record after the first, the one read on
      // request, comes prepared.
      if (workers == 0) {
        EXPECT_EQ(preparedRecordsTaken(index), index.rinCount + index.max_mrin - 1) << c.what;
      }
      closeIndex(index, false);
      ASSERT_EQ(ahead.size(), lazy.size()) << c.what;
      for (size_t i = 0; i < lazy.size(); ++i) {
        ASSERT_EQ(ahead[i], lazy[i]) << c.what << ", " << workers << " workers, record " << i;
      }
    }
  }
  textIsUtf8 = false;
}

// A record asked for again comes from the cache with its messages, also
// when it was prepared.
TEST(ReadAhead, PreparedRecordsAreCachedWithTheirMessages) {
  TempDir dir;
  RecordIndex index(IndexOptions{-1, 1, 0, nullptr});
  openFixture(index, manyRecords(40, "u"));
  Person p;
  readPerson(index, 1, p);
  for (int pass = 0; pass < 2; ++pass) {
    testing::internal::CaptureStderr();
    readPerson(index, 17, p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to find family record 1 FAMC @F57@\n");
    EXPECT_EQ(p.parentFamily, 17);
  }
  EXPECT_EQ(preparedRecordsTaken(index), 1);
  closeIndex(index, true);
}

// Once the budget of the fault is spent during the bulk reading, by the
// charting thread or by the workers' readers, the records it could not
// read are read on request and fail as every read does.
TEST(ReadAheadDeathTest, ReadErrorDuringTheBulkReading) {
  TempDir dir;
  const std::string text = manyRecords(2000, "u");
  WorkerLimit three(3);
  for (int workers : {0, 3}) {
  EXPECT_RUN_EXIT(
      {
        RecordIndex index(IndexOptions{-1, 1, workers, nullptr});
        writeFile("t.ged", text);
        indexStartup(index);
        buildIndex(index, "t.ged");
        injectFileFault("t.ged", true, static_cast<int64_t>(text.size() / 2), EIO);
        openIndex(index, "t.ged");
        index.rin_max = index.rinCount;
        for (int32_t rin = 1; rin <= index.rinCount; ++rin) personRecord(index, rin);
        exit(preparedRecordsTaken(index) > 0 ? 0 : 1);
      },
      testing::ExitedWithCode(255), "Error reading t.ged\n$")
      << workers << " workers";
  }
}

// The complete ancestry of one person over 16 generations: parents of k
// are 2k and 2k + 1.  Its 4,681 charts ask for nearly every record, which
// the run soon reads ahead.
std::string ancestry16() {
  const int n = 65535;
  std::string text = "0 HEAD\n";
  for (int k = 1; k <= n; ++k) {
    const std::string s = std::to_string(k);
    text += "0 @I" + s + "@ INDI\n1 NAME P" + s + " /S/\n1 SEX " + (k % 2 ? "F" : "M") +
            "\n1 BIRT\n2 DATE 1 JAN 1900\n2 PLAC Town" + s + "\n";
    if (2 * k + 1 <= n) text += "1 FAMC @F" + s + "@\n";
  }
  for (int k = 1; 2 * k + 1 <= n; ++k) {
    text += "0 @F" + std::to_string(k) + "@ FAM\n1 HUSB @I" + std::to_string(2 * k) +
            "@\n1 WIFE @I" + std::to_string(2 * k + 1) + "@\n1 CHIL @I" + std::to_string(k) +
            "@\n";
  }
  return text + "0 TRLR\n";
}

// A file-size limit met by the report while the records are read ahead on
// the workers: the run ends with the report's write failure, never by a
// signal, its workers stopped before the index goes.
TEST(ReadAhead, FileSizeLimitWhileRecordsAreReadAhead) {
  TempDir dir(false);
  writeFile(dir.file("f.ged"), ancestry16());
  ASSERT_EQ(runPedigree({"-d", "f.ged"}, dir.path).status, 0);  // every record read
  ASSERT_EQ(runPedigree({"f.ged"}, dir.path).status, 0);        // the index, kept
  for (int run = 0; run < 5; ++run) {
    RunResult r = runProgram("/bin/sh", {"-c", "ulimit -f 2000 && exec \"$0\" f.ged", PEDIGREE_BIN},
                             dir.path, {"TMP=" + dir.path});
    EXPECT_EQ(r.status, 255) << run << "\n" << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 32)),
              "Unable to write to pedigree.rpt\n")
        << run;
  }
}

// The outcome of a run in a child process: its standard output and error
// apart, with the seam set and the count of read-ahead workers (-1: as
// the CPUs allow).
RunResult runWithSeam(const std::string& dir, const std::vector<std::string>& args, int64_t minReads,
                      int workers = -1) {
  std::string out = dir + "/stdout.txt";
  std::string err = dir + "/stderr.txt";
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    setenv("TMP", dir.c_str(), 1);
    IndexOptions options;
    options.readAheadAfter = minReads;
    options.readAheadWorkers = workers;
    // Places for the workers and the report's thread, whatever the CPUs.
    if (workers > 0) workerBudget().limit = static_cast<unsigned>(workers) + 1;
    std::vector<std::string> all = args;
    all.insert(all.begin(), "pedigree");
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    exit(runPedigree(static_cast<int>(all.size()), argv.data(), options));
  }
  int status = 0;
  waitpid(child, &status, 0);
  RunResult result;
  result.out = readFile(out);
  result.err = readFile(err);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  unlink(out.c_str());
  unlink(err.c_str());
  return result;
}

// Whole runs, building the index and with it current: the program reading
// ahead on its threads writes what a run that reads every record on
// request writes.
TEST(ReadAhead, WholeRunsWriteWhatReadingOnRequestWrites) {
  const std::string text = crlf(manyRecords(3000, "u"));
  TempDir lazy;
  TempDir ahead;
  writeFile(lazy.file("f.ged"), text);
  writeFile(ahead.file("f.ged"), text);
  for (const char* which : {"index built", "index current"}) {
    RunResult onRequest = runWithSeam(lazy.path, {"f.ged"}, kNever);
    RunResult threaded = runWithSeam(ahead.path, {"f.ged"}, -1, 3);
    EXPECT_EQ(threaded.status, onRequest.status) << which;
    EXPECT_EQ(threaded.out, onRequest.out) << which;
    EXPECT_EQ(threaded.err, onRequest.err) << which;
    EXPECT_NE(threaded.err.find("Unable to find"), std::string::npos) << which;
    for (const char* report : {"pedigree.rpt", "pedigree.ndx"}) {
      EXPECT_TRUE(readFile(ahead.file(report)) == readFile(lazy.file(report))) << which << " " << report;
    }
  }
}

}  // namespace
