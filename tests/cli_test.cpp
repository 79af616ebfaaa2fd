// The command line: option scanning, values, usage text, settings print and
// the exit status, checked on the built program and on the scanner itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/options.h"
#include "run/settings.h"
#include "support/test_support.h"

namespace {

// Expected texts are built here and compared whole or in part with what the program prints. The
// CommandLine tests run the built binary in a temporary directory and look at its output, its
// error text or its exit status. The OptionScanner tests call the scanner in this process through
// scan(), which resets the global scanner state, runs the option loop and hands back a copy of the
// settings with the arguments left over. The long options go to a separate global,
// extendedSettings, which scan() leaves alone, so a test that reads it must reset it first.
std::string settingsText(int r, int s, int S, int C, int m, int R, int M, int p,
                         const char* printerName) {
  char buf[1024];
  snprintf(buf, sizeof buf,
           "\"r\" Start rin %d\n\"s\" Start spouse rin %d\n\"S\" Starting chart number %d\n"
           "\"C\" Contining chart number %d\n\"m\" Maximum generations to follow %d\n"
           "\"R\" Show rin numbers %d\n\"M\" Show mrin numbers %d\n"
           "\"p\" Select printer type %d\nCurrent printer type is %s",
           r, s, S, C, m, R, M, p, printerName);
  return buf;
}

// The printer name brings its own line feed, since the format ends without one. With printer type
// -1 the name is empty, so whatever is printed next continues on the same line.
const std::string kDefaults = settingsText(1, 0, 1, 2, 32767, 1, 1, 0, "Epson\n");

// The text opens with the path the program was started by, so it has to be the same PEDIGREE_BIN
// that is run. The settings follow as they stand at the moment of refusal.
std::string usageText(const std::string& settings) {
  return std::string(PEDIGREE_BIN) + " -[frsSCmRMn]<value> gedcomFileName\n" +
         "Generate cascading pedigree charts from PAF data.\n"
         "Charts are identical to PAF generated charts with\n"
         "the addition of all notes displayed on following pages.\n"
         "Selectable options are:\n" +
         settings;
}

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

// A short option the scanner rejects still gives the full usage text on standard output, while the
// reason goes to standard error. Options before the bad one have already taken effect: after -r7
// -q the usage text shows start rin 7. Printer type -1 is refused here only for want of a file
// name; with one, the run starts.
TEST(CommandLine, RefusedCommandLines) {
  const std::string bin = PEDIGREE_BIN;
  const CliCase cases[] = {
      {"no arguments", {}, usageText(kDefaults), "REV 2.01\n"},
      {"printer type 2", {"-p2"},
       "Illegal printer type\nAllowed printer types are:\n0 = Epson\n1 = HP\n", ""},
      {"printer type -1, no file", {"-p-1"},
       usageText(settingsText(1, 0, 1, 2, 32767, 1, 1, -1, "")), "REV 2.01\n"},
      {"illegal option", {"-x", "file.ged"}, usageText(kDefaults),
       bin + ": illegal option -- x\nREV 2.01\n"},
      {"lone value option", {"-r"}, usageText(kDefaults),
       bin + ": option requires an argument -- r\nREV 2.01\n"},
      {"colon is no option", {"-:", "file.ged"}, usageText(kDefaults),
       bin + ": illegal option -- :\nREV 2.01\n"},
      {"usage shows options read so far", {"-r7", "-q", "file.ged"},
       usageText(settingsText(7, 0, 1, 2, 32767, 1, 1, 0, "Epson\n")),
       bin + ": illegal option -- q\nREV 2.01\n"},
  };
  TempDir dir;
  for (const CliCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = runPedigree(c.args, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 255);
  }
}

TEST(CommandLine, SettingsPrintOpensTheRun) {
  // Worked values: -4294967295 is 1 modulo 2^32, so the spouse RIN becomes 1, and 70000 - 65536
  // leaves 4464 for the chart number.
  const struct {
    std::vector<std::string> args;
    std::string settings;
  } cases[] = {
      // RINs are 32-bit; every other value is cut to 16 bits.
      {{"-r", "70000", "-s-4294967295", "-S70000", "x.ged"},
       settingsText(70000, 1, 4464, 2, 32767, 1, 1, 0, "Epson\n")},
      {{"-R0", "-dL1", "x.ged"}, settingsText(1, 0, 1, 2, 32767, 0, 1, 0, "Epson\n")},
      {{"-p1", "-s3", "-S5", "-C9", "-m6", "-M0", "x.ged"},
       settingsText(1, 3, 5, 9, 6, 1, 0, 1, "HP\n")},
      {{"-p-1", "x.ged"}, settingsText(1, 0, 1, 2, 32767, 1, 1, -1, "")},
  };
  TempDir dir;
  // The file must exist and be readable for the output to get as far as the "Indexing" line.
  writeFile(dir.file("x.ged"), "0 HEAD\r\n0 TRLR\r\n");
  for (const auto& c : cases) {
    RunResult r = runPedigree(c.args, dir.path);
    // Only the start of the output is compared, so what the run prints after this line is free to
    // change.
    std::string expected = "Generating chart with options:\n" + c.settings + "Indexing x.ged\n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  }
}

// The scanner and option loop in-process, for what the settings print does
// not show: which arguments remain as file names, and the unprinted flags.
struct ScanResult {
  RunSettings settings;
  std::vector<std::string> files;
  ExtendedSettings extended;
};

ScanResult scan(std::vector<std::string> args) {
  OptionScanner scanner;
  RunContext run;
  args.insert(args.begin(), "pedigree");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  scanOptions(scanner, run, static_cast<int>(args.size()), argv.data());
  ScanResult result{run.settings, {}, run.extended};
  for (size_t i = scanner.index; i < args.size(); ++i) result.files.push_back(args[i]);
  return result;
}

TEST(OptionScanner, FileNamesAndFlags) {
  ScanResult grouped = scan({"-R0", "-dL1", "file.ged"});
  EXPECT_EQ(grouped.settings.showRin, 0);
  EXPECT_EQ(grouped.settings.deleteIndexFiles, 1);
  EXPECT_EQ(grouped.settings.showLegend, 1);
  EXPECT_EQ(grouped.files, std::vector<std::string>{"file.ged"});

  // The first argument that is no option ends the scan, so -r5 is left as a file name and the
  // start RIN keeps its default of 1.
  ScanResult stops = scan({"file.ged", "-r5"});
  EXPECT_EQ(stops.settings.startRin, 1);
  EXPECT_EQ(stops.files, (std::vector<std::string>{"file.ged", "-r5"}));

  // The "--" is consumed, while a lone "-" in the next case counts as a file name and stays.
  ScanResult dashes = scan({"--", "-r5"});
  EXPECT_EQ(dashes.settings.startRin, 1);
  EXPECT_EQ(dashes.files, std::vector<std::string>{"-r5"});

  ScanResult lone = scan({"-", "x.ged"});
  EXPECT_EQ(lone.files, (std::vector<std::string>{"-", "x.ged"}));

  ScanResult notes = scan({"-n0", "-r", "12", "a.ged", "b.ged"});
  EXPECT_EQ(notes.settings.showNotes, 0);
  EXPECT_EQ(notes.settings.startRin, 12);
  EXPECT_EQ(notes.files.size(), 2u);
}

// Values wrap to 16 bits and do not stop at a limit: 32768 becomes -32768, and 99999999999 leaves
// 59391, which reads as -6145. Leading blanks and one sign are accepted, the first other character
// ends the number, and no digits give 0.
TEST(OptionScanner, DecimalConversion) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"25", 25},       {"abc", 0},      {"", 0},          {"70000", 4464},
      {"-1", -1},       {"  \t+42x", 42}, {"12abc", 12},   {"32768", -32768},
      {"-70000", -4464}, {"- 5", 0},     {"99999999999", static_cast<int16_t>(99999999999LL % 65536)},
  };
  for (const auto& c : cases) EXPECT_EQ(optionNumber(c.text), c.value) << c.text;
}

TEST(OptionScanner, StartRinsAreThirtyTwoBit) {
  EXPECT_EQ(optionNumber32("70000"), 70000);
  EXPECT_EQ(optionNumber32("-70000"), -70000);
  // 4294967297 is 2^32 + 1.
  EXPECT_EQ(optionNumber32("4294967297"), 1);  // truncated to 32 bits
  ScanResult wide = scan({"-r", "70000", "-s123456", "x.ged"});
  EXPECT_EQ(wide.settings.startRin, 70000);
  EXPECT_EQ(wide.settings.startSpouseRin, 123456);
}

// Long options are scanned with the short ones, before the first file name.
TEST(OptionScanner, LongOptions) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> files;
    int startRin;
    std::string list;  // "-": --list not given
    std::string start;
    std::string living;
    bool firstName;
  } cases[] = {
      {"mixed with short options", {"-r5", "--living=hide", "-R0", "--first-name", "a.ged"},
       {"a.ged"}, 5, "-", "", "hide", true},
      {"value after =", {"--start=@I3@", "a.ged"}, {"a.ged"}, 1, "-", "@I3@", "", false},
      {"value as the next argument", {"--start", "John Smith", "--living", "full", "a.ged"},
       {"a.ged"}, 1, "-", "John Smith", "full", false},
      {"optional value only after =", {"--list", "a.ged"}, {"a.ged"}, 1, "", "", "", false},
      {"optional value given", {"--list=smi", "a.ged", "b.ged"}, {"a.ged", "b.ged"}, 1, "smi",
       "", "", false},
      {"-- ends the options", {"--list", "--", "--list"}, {"--list"}, 1, "", "", "", false},
      {"a file name ends them", {"a.ged", "--list"}, {"a.ged", "--list"}, 1, "-", "", "", false},
      {"choices in any case", {"--living=HiDe", "--paper=A4", "a.ged"}, {"a.ged"}, 1, "-", "",
       "hide", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScanResult r = scan(c.args);
    const ExtendedSettings& extended = r.extended;
    EXPECT_EQ(r.files, c.files);
    EXPECT_EQ(r.settings.startRin, c.startRin);
    EXPECT_EQ(extended.list.given ? extended.list.value : "-", c.list);
    EXPECT_EQ(extended.start.value, c.start);
    EXPECT_EQ(extended.living.value, c.living);
    EXPECT_EQ(extended.firstName.given, c.firstName);
    if (extended.paper.given) {
      EXPECT_EQ(extended.paper.value, "a4");
    }
  }
}

// Unlike a bad short option, a bad long one prints a single line on standard error and no usage
// text.
TEST(CommandLine, RefusedLongOptions) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--bogus", "a.ged"}, "Unknown option --bogus (see --help)\n"},
      {{"--bogus=1", "a.ged"}, "Unknown option --bogus (see --help)\n"},
      {{"---list", "a.ged"}, "Unknown option ---list (see --help)\n"},
      {{"--living=some", "a.ged"}, "Option --living takes full|hide (see --help)\n"},
      {{"--start"}, "Option --start needs a value (see --help)\n"},
      {{"--first-name=yes", "a.ged"}, "Option --first-name takes no value (see --help)\n"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = runPedigree(c.args, dir.path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 255);
  }
  // Long options do not change the usage text of a refused command line.
  RunResult noFile = runPedigree({"--living=hide"}, dir.path);
  EXPECT_EQ(noFile.out, usageText(kDefaults));
  EXPECT_EQ(noFile.status, 255);
}

TEST(CommandLine, HelpAndVersion) {
  TempDir dir;
  RunResult version = runPedigree({"--version"}, dir.path);
  EXPECT_EQ(version.out, "pedigree " PEDIGREE_VERSION "\n");
  EXPECT_EQ(version.status, 0);

  // Help wins over the options and file names around it; ignored.ged does not exist, yet the
  // status is 0.
  RunResult help = runPedigree({"-r5", "--help", "ignored.ged"}, dir.path);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* shown : {"-r N", "-d ", "--list[=TEXT]", "--start=WHO", "--spouse=WHO",
                            "--living=full|hide", "--first-name", "--help", "--version",
                            "pedigree.rpt", "pedigree.ndx", "255"}) {
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  }
  // Each line may have 80 characters, not counting its line feed.
  for (size_t start = 0, end; (end = help.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.out.substr(start, end - start);
  }
}

// Every long option that --help shows is documented in the man page and
// the README.
TEST(CommandLine, LongOptionsAreDocumented) {
  TempDir dir;
  std::string help = runPedigree({"--help"}, dir.path).out;
  std::string manPage = readFile(sourcePath("doc/pedigree.1"));
  std::string readme = readFile(sourcePath("README.md"));
  for (size_t at = 0; (at = help.find("\n  --", at)) != std::string::npos; ++at) {
    // Skips the line feed and two blanks, so the name starts at its hyphens. It ends before a
    // blank, "=", "[" or line feed: "--list[=TEXT]" gives "--list".
    size_t start = at + 3;
    size_t end = help.find_first_of(" =[\n", start);
    std::string name = help.substr(start, end - start);
    std::string manName;  // in man format every hyphen is "\-"
    for (char c : name) manName += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manPage.find(manName), std::string::npos) << name;
    // Only the opening backquote is required, so the README may write a value after the name, as
    // in `--start=WHO`.
    EXPECT_NE(readme.find("`" + name), std::string::npos) << name;
  }
}

}  // namespace

namespace {

// A run that cannot write one of its files, or would write a book over
// one of them, ends before it empties any: the reports of the run before
// stay as they were.
TEST(CommandLine, DestinationsAreCheckedBeforeAnyIsEmptied) {
  const struct {
    std::vector<std::string> args;
    std::string err;
    bool indexReportIsFolder;
  } cases[] = {
      {{"--pdf=/missing/dir/x.pdf", "t.ged"}, "Unable to open /missing/dir/x.pdf\n", false},
      {{"--pdf=book", "t.ged"}, "Unable to open book\n", false},  // a folder
      {{"--pdf=pedigree.rpt", "t.ged"}, "pedigree.rpt would be overwritten by this run\n", false},
      {{"--pdf=./pedigree.ndx", "t.ged"}, "./pedigree.ndx would be overwritten by this run\n",
       false},
      {{"--pdf=t.gdi", "t.ged"}, "t.gdi would be overwritten by this run\n", false},
      {{"--pdf=temp2.$$$", "t.ged"}, "temp2.$$$ would be overwritten by this run\n", false},
      {{"--pdf=link.pdf", "t.ged"}, "link.pdf would be overwritten by this run\n", false},
      {{"t.ged"}, "Unable to open pedigree.ndx\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir(false);
    writeFile(dir.file("t.ged"), "0 HEAD\n0 @I1@ INDI\n1 NAME A /B/\n0 TRLR\n");
    ASSERT_EQ(runPedigree({"t.ged"}, dir.path).status, 0);
    const std::string report = readFile(dir.file("pedigree.rpt"));
    ASSERT_FALSE(report.empty());
    ASSERT_EQ(mkdir(dir.file("book").c_str(), 0755), 0);
    ASSERT_EQ(symlink("pedigree.rpt", dir.file("link.pdf").c_str()), 0);
    if (c.indexReportIsFolder) {
      ASSERT_EQ(unlink(dir.file("pedigree.ndx").c_str()), 0);
      ASSERT_EQ(mkdir(dir.file("pedigree.ndx").c_str(), 0755), 0);
    }
    RunResult r = runPedigree(c.args, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(readFile(dir.file("pedigree.rpt")), report);
  }
}

}  // namespace
