// Faults from outside the program: files that cannot be written, a
// directory without write access, damaged or foreign index files, memory
// that cannot be had, a GEDCOM file that changes under a run.  Every case
// checks the message, the exit status and what the run leaves on disk, and
// that whatever was complete before the fault (the chart report) is intact.
//
// The runs use the fixture cascade.ged with -s2: six charts.  TMP points at
// the run's own directory, so a private sort directory left behind would
// show in the listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

#include "driver/run.h"
#include "gedcom/gedhash.h"
#include "gedcom/records.h"
#include "chart/workfiles.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "platform/memblock.h"
#include "support/test_support.h"

namespace {

using Files = std::vector<std::string>;
namespace fs = std::filesystem;

const char* const kGedcom = "cascade.ged";
const Files kIndexFiles = {"cascade.gdi", "cascade.gdm", "cascade.gdr"};

Files plus(Files files, const Files& more) {
  files.insert(files.end(), more.begin(), more.end());
  std::sort(files.begin(), files.end());
  return files;
}

// The files of a run that ended while making its charts.
const Files kChartsCut = plus(kIndexFiles, {"cascade.ged", "contfile.$$$", "index.$$$", "notes.$$$",
                                            "pedigree.rpt", "rin_file.$$$"});

struct CascadeRun {
  TempDir dir{false};
  RunResult result;
  CascadeRun() { fs::copy_file(sourcePath("tests/fixtures/cascade.ged"), dir.file(kGedcom)); }
  void start(std::vector<std::string> args = {"-s2", kGedcom}) {
    result = runPedigree(args, dir.path, {"TMP=" + dir.path});
  }
  std::string report() const { return readFile(dir.file("pedigree.rpt")); }
};

// The chart report of a run without faults.
const std::string& cleanReport() {
  static const std::string report = [] {
    CascadeRun run;
    run.start();
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    return run.report();
  }();
  return report;
}

// Dates the file back a year, so that index files made after it count as
// current.
void backdate(const std::string& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
}

struct WriteFault {
  const char* what;
  std::function<void(const TempDir&)> prepare;
  std::string err;  // standard error, whole
  std::string out;  // a line standard output must hold, or ""
  Files left;
  bool reportIntact;  // the chart report was complete before the fault
};

void symlinkFull(const TempDir& dir, const char* name) {
  fs::create_symlink("/dev/full", dir.file(name));
}

// Reports may be devices (a printer port), so a link to /dev/full is a
// full disk for them; work and index files never go through links.
TEST(FaultInjection, FilesThatCannotBeWritten) {
  if (!fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Files afterSort =
      plus(kIndexFiles, {"cascade.ged", "pedigree.ndx", "pedigree.rpt", "temp2.$$$"});
  const WriteFault cases[] = {
      {"report on a full disk", [](const TempDir& d) { symlinkFull(d, "pedigree.rpt"); },
       "Unable to write to pedigree.rpt\n", "", kChartsCut, false},
      {"name index on a full disk", [](const TempDir& d) { symlinkFull(d, "pedigree.ndx"); },
       "Unable to write to pedigree.ndx\n", "", afterSort, true},
      // Found before the chart report is emptied: no chart is made.
      {"name index a directory",
       [](const TempDir& d) { fs::create_directory(d.file("pedigree.ndx")); },
       "Unable to open pedigree.ndx\n", "", plus(kIndexFiles, {"cascade.ged", "pedigree.ndx"}),
       false},
      {"name lines a directory",
       [](const TempDir& d) { fs::create_directory(d.file("index.$$$")); },
       "Unable to open temporary index file. Aborting\n", "",
       plus(kIndexFiles,
            {"cascade.ged", "contfile.$$$", "index.$$$", "pedigree.rpt", "rin_file.$$$"}),
       false},
      {"position file a directory",
       [](const TempDir& d) { fs::create_directory(d.file("rin_file.$$$")); }, "",
       "Unable to add to tmp file rin_file.$$$\n",
       plus(kIndexFiles, {"cascade.ged", "contfile.$$$", "pedigree.rpt", "rin_file.$$$"}), false},
      {"queue a directory", [](const TempDir& d) { fs::create_directory(d.file("contfile.$$$")); },
       "", "Unable to open tmp file contfile.$$$\n",
       plus(kIndexFiles, {"cascade.ged", "contfile.$$$", "pedigree.rpt"}), false},
      {"sorted names a directory",
       [](const TempDir& d) { fs::create_directory(d.file("temp2.$$$")); },
       "Unable to open temp2.$$$\nError = 21  Is a directory\n", "",
       plus(kIndexFiles, {"cascade.ged", "index.$$$", "pedigree.rpt", "temp2.$$$"}), true},
      // The directory in its place is not removed with the abandoned build;
      // it is met when the complete files are renamed into place.
      {"record index a directory",
       [](const TempDir& d) { fs::create_directory(d.file("cascade.gdr")); },
       "",
       "Unable to open cascade.gdr for writting\n",
       {"cascade.gdr", "cascade.ged"},
       false},
      // Met after the other two are in place: they go again.
      {"record index names a directory",
       [](const TempDir& d) { fs::create_directory(d.file("cascade.gdi")); },
       "",
       "Unable to open cascade.gdi for writting\n",
       {"cascade.gdi", "cascade.ged"},
       false},
      {"family table a directory",
       [](const TempDir& d) { fs::create_directory(d.file("cascade.gdm")); },
       "",
       "Unable to open cascade.gdm for writting\n",
       {"cascade.gdm", "cascade.ged"},
       false},
  };
  const std::string& clean = cleanReport();
  for (const WriteFault& c : cases) {
    CascadeRun run;
    c.prepare(run.dir);
    run.start();
    EXPECT_EQ(run.result.status, 255) << c.what;
    EXPECT_EQ(run.result.err, c.err) << c.what;
    if (!c.out.empty()) {
      EXPECT_NE(run.result.out.find(c.out), std::string::npos) << c.what << "\n" << run.result.out;
    }
    EXPECT_EQ(listDir(run.dir.path), c.left) << c.what;
    if (c.reportIntact) {
      EXPECT_TRUE(run.report() == clean) << c.what;
    }
  }
}

// The run in this process, for the seams, with its sort in dir.
[[noreturn]] void runHere(const TempDir& dir, std::vector<std::string> args) {
  setenv("TMP", dir.path.c_str(), 1);
  runInThisProcess(std::move(args));
}

// A full disk under each file the run writes: its write failure, and what
// stays on disk is what the run had made (never a partial index).
TEST(FaultInjectionDeathTest, FullDiskUnderEachFile) {
  struct Case {
    const char* file;
    std::string message;  // regular expression
    Files left;
  };
  const Case cases[] = {
      {"index.$$$", "Unable to write to index\\.\\$\\$\\$\n", kChartsCut},
      {"rin_file.$$$", "Unable to write to rin_file\\.\\$\\$\\$\n",
       plus(kIndexFiles, {"cascade.ged", "contfile.$$$", "pedigree.rpt", "rin_file.$$$"})},
      {"contfile.$$$", "Unable to write to contfile\\.\\$\\$\\$\n", kChartsCut},
      {"temp2.$$$", "Unable to write to temp2\\.\\$\\$\\$\n",
       plus(kIndexFiles, {"cascade.ged", "index.$$$", "pedigree.rpt", "temp2.$$$"})},
      {"cascade.gdi.$$$", "Unable to write to index file cascade.gdi\n", {"cascade.ged"}},
      {"cascade.gdm.$$$", "Unable to write to rin file cascade.gdm\n", {"cascade.ged"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::copy_file(sourcePath("tests/fixtures/cascade.ged"), kGedcom);
    EXPECT_RUN_EXIT(
        {
          injectFileFault(c.file, false, 0, ENOSPC);
          runHere(dir, {"-s2", kGedcom});
        },
        testing::ExitedWithCode(255), c.message)
        << c.file;
    EXPECT_EQ(listDir(dir.path), c.left) << c.file;
  }
}

// Links, FIFOs and other users' files planted under the names of the
// run's work and index files: the run replaces them with files of its
// own, never writes or reads through them, and never blocks.
TEST(FaultInjection, FilesPlantedUnderTheRunsNames) {
  const Files names = {"index.$$$",    "rin_file.$$$",    "contfile.$$$",    "notes.$$$",
                       "temp2.$$$",    "cascade.gdi",     "cascade.gdr",     "cascade.gdm",
                       "cascade.gdi.$$$", "cascade.gdr.$$$", "cascade.gdm.$$$"};
  const Files complete = plus(kIndexFiles, {"cascade.ged", "pedigree.ndx", "pedigree.rpt"});
  TempDir outside(false);
  const std::string victim = outside.file("victim");
  for (const char* kind : {"link", "device link", "fifo"}) {
    for (const std::string& name : names) {
      CascadeRun run;
      writeFile(victim, "the user's own file\n");
      std::string path = run.dir.file(name);
      if (kind == std::string("link")) fs::create_symlink(victim, path);
      if (kind == std::string("device link")) fs::create_symlink("/dev/zero", path);
      if (kind == std::string("fifo")) {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      }
      run.start();
      std::string what = std::string(kind) + " " + name;
      EXPECT_EQ(run.result.status, 0) << what << "\n" << run.result.err;
      EXPECT_EQ(listDir(run.dir.path), complete) << what;
      EXPECT_EQ(readFile(victim), "the user's own file\n") << what;
      EXPECT_TRUE(run.report() == cleanReport()) << what;
      for (const std::string& index : kIndexFiles) {
        struct stat st;
        EXPECT_TRUE(lstat(run.dir.file(index).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << what;
      }
    }
  }
}

// A work file that another user made first, readable by all: the run's
// own file takes its place, readable by the user alone.
TEST(FaultInjection, WorkFilesAreTheUsersAlone) {
  TempDir dir;
  writeFile("rin_file.$$$", "another user's\n");
  ASSERT_EQ(chmod("rin_file.$$$", 0666), 0);
  struct stat before;
  ASSERT_EQ(stat("rin_file.$$$", &before), 0);
  WorkFiles files;
  createPositionFile(files, 3);
  struct stat after;
  ASSERT_EQ(stat("rin_file.$$$", &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(after.st_size, 16);
  removePositionFile(files);
}

// A FIFO, a socket or a directory in the place of a report is refused at
// once; a device is written.
TEST(FaultInjection, ReportsThatAreNoFiles) {
  struct Case {
    const char* name;
    std::string err;
  };
  const Case cases[] = {
      {"pedigree.rpt", "Unable to open output file pedigree.rpt. Aborting\n"},
      {"pedigree.ndx", "Unable to open pedigree.ndx\n"},
  };
  for (const Case& c : cases) {
    for (const char* kind : {"fifo", "socket", "directory"}) {
      CascadeRun run;
      std::string path = run.dir.file(c.name);
      if (kind == std::string("fifo")) {
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      }
      if (kind == std::string("directory")) fs::create_directory(path);
      if (kind == std::string("socket")) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) continue;
        strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
      }
      run.start();
      std::string what = std::string(kind) + " " + c.name;
      EXPECT_EQ(run.result.status, 255) << what;
      EXPECT_EQ(run.result.err, c.err) << what;
    }
  }
  CascadeRun run;
  fs::create_symlink("/dev/null", run.dir.file("pedigree.rpt"));
  run.start();
  EXPECT_EQ(run.result.status, 0) << run.result.err;
}

// The current directory cannot be written, also by root: a read-only bind
// mount of it in a private mount namespace.
TEST(FaultInjection, DirectoryWithoutWriteAccess) {
  const std::string unshare = "/usr/bin/unshare";
  if (!fileExists(unshare)) GTEST_SKIP() << "no " << unshare;
  for (bool indexCurrent : {false, true}) {
    CascadeRun run;
    if (indexCurrent) {
      run.start();
      ASSERT_EQ(run.result.status, 0) << run.result.err;
      fs::remove(run.dir.file("pedigree.rpt"));
      fs::remove(run.dir.file("pedigree.ndx"));
    }
    // Status 99 from the shell: the mount could not be made.
    std::string script =
        "mount --bind -o ro \"$0\" \"$0\" || exit 99; cd \"$0\" && exec \"$1\" -s2 " +
        std::string(kGedcom);
    RunResult result =
        runProgram(unshare, {"-rm", "/bin/sh", "-c", script, run.dir.path, PEDIGREE_BIN},
                   run.dir.path, {"TMP=" + run.dir.path});
    if (result.status == 99 || result.status == 1) {
      GTEST_SKIP() << "no read-only bind mount here: " << result.err;
    }
    EXPECT_EQ(result.status, 255);
    Files files = {"cascade.ged"};
    if (indexCurrent) {
      // The index is used as it is; the report is the first file written.
      EXPECT_EQ(result.err, "Unable to open output file pedigree.rpt. Aborting\n");
      files = plus(files, kIndexFiles);
    } else {
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out.find("Unable to open cascade.gdi for writting\n"), std::string::npos)
          << result.out;
    }
    EXPECT_EQ(listDir(run.dir.path), files);
  }
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Index files that are current by their dates but do not hold what the
// GEDCOM file does.  A ".gdi" whose sampled entries do not lead to their
// record heads is rebuilt; damage the sample cannot see (the bucket table,
// the RIN tables) is trusted, and the run must still never read outside
// the files, never loop, and end either with the charts it could make or
// with its read error.
constexpr int kRebuilt = -1;  // status 0 after a rebuild, the clean report
struct IndexFault {
  const char* what;
  std::function<void(const TempDir&)> damage;
  int status;           // or kRebuilt
  std::string message;  // standard output must hold it (status 255), or ""
};

void changeFile(const TempDir& dir, const std::string& name,
                const std::function<void(std::string&)>& change) {
  std::string bytes = readFile(dir.file(name));
  change(bytes);
  writeFile(dir.file(name), bytes);
}

TEST(FaultInjection, DamagedAndForeignIndexFiles) {
  const std::string readError = "Error reading index file cascade.gdi\n";
  // The first entry of the ".gdi" file: the first record head, I1.
  const size_t firstEntry = 65536;
  const IndexFault cases[] = {
      {"bucket table cut short",
       [](const TempDir& d) { fs::resize_file(d.file("cascade.gdi"), 30000); }, kRebuilt, ""},
      {"entries cut off",
       [](const TempDir& d) { fs::resize_file(d.file("cascade.gdi"), 65536 + 40); },
       kRebuilt, ""},
      {"bucket table of random bytes",
       [](const TempDir& d) {
         changeFile(d, "cascade.gdi",
                    [](std::string& b) { b.replace(0, 65536, randomBytes(65536, 1)); });
       },
       255, readError},
      {"entries of random bytes",
       [](const TempDir& d) {
         changeFile(d, "cascade.gdi", [](std::string& b) {
           b.replace(65536, b.size() - 65536, randomBytes(b.size() - 65536, 2));
         });
       },
       kRebuilt, ""},
      // Every entry links to itself and no longer holds its name, so every
      // lookup walks the loop.
      {"chain that loops",
       [&](const TempDir& d) {
         changeFile(d, "cascade.gdi", [&](std::string& b) {
           for (size_t at = firstEntry; at + 32 <= b.size(); at += 32) {
             b[at] = 'Z';
             b.replace(at + 24, 4, le32(static_cast<int32_t>(at)));
           }
         });
       },
       kRebuilt, ""},
      // Tables that no longer belong to the ".gdi" beside them are not
      // trusted: the index is built again.
      {"individual table cut inside a record",
       [](const TempDir& d) { fs::resize_file(d.file("cascade.gdr"), 100); }, kRebuilt, ""},
      {"individual table cut at a record",
       [](const TempDir& d) { fs::resize_file(d.file("cascade.gdr"), 48); }, kRebuilt, ""},
      {"family table empty",
       [](const TempDir& d) { fs::resize_file(d.file("cascade.gdm"), 0); }, kRebuilt, ""},
      {"family table grown",
       [](const TempDir& d) {
         changeFile(d, "cascade.gdm", [](std::string& b) { b += b.substr(0, 24); });
       },
       kRebuilt, ""},
      {"individual table of random bytes",
       [](const TempDir& d) { writeFile(d.file("cascade.gdr"), randomBytes(24 * 26, 3)); },
       kRebuilt, ""},
      {"offsets past the end of the GEDCOM file",
       [](const TempDir& d) {
         changeFile(d, "cascade.gdr", [](std::string& b) {
           for (size_t at = 20; at < b.size(); at += 24) b.replace(at, 4, le32(1 << 30));
         });
       },
       kRebuilt, ""},
      {"offsets into the middle of lines",
       [](const TempDir& d) {
         changeFile(d, "cascade.gdr", [](std::string& b) {
           for (size_t at = 20; at < b.size(); at += 24) {
             int32_t offset =
                 static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
             b.replace(at, 4, le32(offset + 5));
           }
         });
       },
       kRebuilt, ""},
      // Another GEDCOM file of the same base name, indexed before: its
      // offsets lead into this file's lines, and its count of individuals
      // leaves the spouse RIN 2 of the run without an individual.
      {"index of another file of the same name",
       [](const TempDir& d) {
         TempDir other(false);
         writeFile(other.file(kGedcom),
                   crlf("0 HEAD\n0 @X1@ SOUR\n1 TITL a source with a long title\n"
                        "0 @I9@ INDI\n1 NAME Other /Person/\n1 SEX M\n0 TRLR\n"));
         EXPECT_EQ(runPedigree({kGedcom}, other.path).status, 0);
         for (const std::string& name : kIndexFiles)
           fs::copy_file(other.file(name), d.file(name), fs::copy_options::overwrite_existing);
       },
       kRebuilt, ""},
  };
  for (const IndexFault& c : cases) {
    CascadeRun run;
    run.start();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    fs::remove(run.dir.file("pedigree.rpt"));
    fs::remove(run.dir.file("pedigree.ndx"));
    c.damage(run.dir);
    backdate(run.dir.file(kGedcom));
    run.start();
    const std::string rebuilding =
        "Indexing cascade.ged\nIndex files of cascade.ged do not match it: rebuilding\n";
    EXPECT_EQ(run.result.out.find(rebuilding) != std::string::npos, c.status == kRebuilt)
        << c.what << "\n" << run.result.out;
    if (c.status == kRebuilt) {
      EXPECT_EQ(run.result.status, 0) << c.what << "\n" << run.result.err;
      EXPECT_TRUE(run.report() == cleanReport()) << c.what;
      continue;
    }
    EXPECT_EQ(run.result.status, c.status) << c.what << "\n" << run.result.err;
    if (c.status == 0) {
      EXPECT_EQ(listDir(run.dir.path),
                plus(kIndexFiles, {"cascade.ged", "pedigree.ndx", "pedigree.rpt"}))
          << c.what;
      std::vector<Sheet> sheets = sheetsOf(run.report());
      EXPECT_FALSE(sheets.empty()) << c.what;
      for (const Sheet& sheet : sheets) EXPECT_EQ(sheet.rows.size(), 63u) << c.what;
    } else {
      EXPECT_NE((run.result.out + run.result.err).find(c.message), std::string::npos)
          << c.what << "\n"
          << run.result.out << run.result.err;
    }
  }
}

// Every large block of a whole run made to fail: the run ends with its
// message and, where it is specified, the heap report; the charts made
// before the sort stay complete.  Standard output is buffered and standard
// error is not, so the heap report may come out after or before the
// failure's lines; each is matched on its own.
TEST(FaultInjectionDeathTest, AllocationFailuresInAWholeRun) {
  struct Case {
    const char* tag;
    std::vector<std::string> args;
    std::string message;  // regular expression: the failure's lines, in order
    std::string report;   // regular expression: the heap report, or ""
    Files left;
  };
  const Files afterCharts = {"cascade.gdi", "cascade.gdm", "cascade.gdr",
                             "cascade.ged", "index.$$$",   "pedigree.rpt"};
  const Case cases[] = {
      {"hashPointers1",
       {"-s2", kGedcom},
       "Unable to allocate hashPointers\n;",
       "Heap dump from gedhash line 249\nNear heap [0-9]+\nOK - empty heap\n",
       {"cascade.ged"}},
      {"hashPointers2",
       {"-s2", kGedcom},
       "Unable to allocate hashPointers\n;",
       "Heap dump from gedhash line 249\nNear heap [0-9]+\n"
       "  USED block at 0x[0-9a-f]+ of size 0X8010\nOK - end of heap\n",
       {"cascade.ged"}},
      // The index has freed its table before the sort begins.
      {"strPtrs",
       {"-s2", kGedcom},
       "Unable to allocate pointer buf for 806 bytes, 200 lines\nError = 12  Cannot allocate "
       "memory\n",
       "Heap dump from fsort line 973\nNear heap [0-9]+\nOK - empty heap\n",
       afterCharts},
      {"readBuf1",
       {"-s2", kGedcom},
       "Unable to allocate readBuf1 of 134 bytesError = 12  Cannot allocate memory\n",
       "",
       afterCharts},
      {"readBuf2",
       {"-s2", kGedcom},
       "Unable to allocate readBuf2 of 134 bytesError = 12  Cannot allocate memory\n",
       "",
       afterCharts},
      {"stringBuf",
       {"-s2", kGedcom},
       "Unable to allocate string buf of 31901 bytesError = 12  Cannot allocate memory\n",
       "",
       afterCharts},
      // "pedigree", "-s2" and "cascade.ged", counted at 12 + 7 + 15 bytes.
      {"wildVector",
       {"-s2", "*.ged"},
       "Unable to allocate wild card buf for 3 files$",
       "",
       {"cascade.ged"}},
      {"wildText",
       {"-s2", "*.ged"},
       "Unable to allocate wild card buf of 34 bytes$",
       "",
       {"cascade.ged"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::copy_file(sourcePath("tests/fixtures/cascade.ged"), kGedcom);
    std::vector<std::string> args = {"pedigree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_RUN_EXIT(
        {
          setenv("TMP", dir.path.c_str(), 1);
          fflush(stdout);
          dup2(2, 1);
          std::vector<char*> argv;
          for (std::string& a : args) argv.push_back(a.data());
          argv.push_back(nullptr);
          failAllocations(c.tag);
          exit(runPedigree(static_cast<int>(args.size()), argv.data()));
        },
        testing::ExitedWithCode(255),
        testing::AllOf(testing::ContainsRegex(c.message), testing::ContainsRegex(c.report)))
        << c.tag;
    EXPECT_EQ(listDir(dir.path), c.left) << c.tag;
    if (c.left == afterCharts) {
      EXPECT_TRUE(readFile("pedigree.rpt") == cleanReport()) << c.tag;
    }
  }
}

// The GEDCOM file changes after its index was built and opened: the
// readers then meet other bytes at the indexed offsets.  They read what is
// there (or nothing, past the end) and never fail unsafely.
TEST(FaultInjection, GedcomFileChangedUnderTheIndex) {
  const std::string original = crlf(
      "0 HEAD\n0 @I1@ INDI\n1 NAME John /Smith/\n1 SEX M\n1 FAMC @F1@\n"
      "0 @I2@ INDI\n1 NAME Bill /Smith/\n1 SEX M\n1 FAMS @F1@\n"
      "0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n0 TRLR\n");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string name1;  // given name read for RIN 1 afterwards
    int32_t husband;    // of family 1
  };
  const Case cases[] = {
      // The open stream still reads the removed file.
      {"removed", [] { removeFile("f.ged"); }, "John", 2},
      // A file renamed over it is another file: the stream keeps the old one.
      {"replaced by a rename",
       [] {
         writeFile("g.ged", "0 @I1@ INDI\n1 NAME Other /Person/\n");
         fs::rename("g.ged", "f.ged");
       },
       "John", 2},
      {"emptied", [] { fs::resize_file("f.ged", 0); }, "", 0},
      {"cut inside the second person", [] { fs::resize_file("f.ged", 70); }, "John", 0},
      {"overwritten in place by other records",
       [] {
         writeFile("f.ged", crlf("0 @I7@ INDI\n1 NAME Zed /Other/\n1 SEX F\n0 @F7@ FAM\n"
                                 "1 HUSB @I1@\n1 WIFE @I2@\n1 NAME A /B/\n1 NAME Ann /B/\n"));
       },
       "Zed", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile("f.ged", original);
    testing::internal::CaptureStderr();
    RecordIndex index;
    indexStartup(index);
    buildIndex(index, "f.ged");
    openIndex(index, "f.ged");
    index.rin_max = index.rinCount;
    c.change();
    Person p;
    readPerson(index, 1, p);
    Family f;
    readFamily(index, 1, f);
    closeIndex(index, true);
    indexShutdownCheck(index);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.rin, 1) << c.what;
    EXPECT_EQ(std::string(p.givenName), c.name1) << c.what;
    EXPECT_EQ(f.husband, c.husband) << c.what;
  }
}

// Between two runs: a GEDCOM file removed while its index files stay is
// not read from the index; the run ends because the file cannot be opened.
TEST(FaultInjection, GedcomFileRemovedBetweenRuns) {
  CascadeRun run;
  run.start();
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  fs::remove(run.dir.file(kGedcom));
  run.start();
  EXPECT_EQ(run.result.status, 255);
  EXPECT_NE(run.result.out.find("Indexing cascade.ged\nUnable to open cascade.ged\n"),
            std::string::npos)
      << run.result.out;
  EXPECT_EQ(listDir(run.dir.path), plus(kIndexFiles, {"pedigree.ndx", "pedigree.rpt"}));
}

// A GEDCOM path that names no regular file: a device reads without end and
// a pipe blocks the open, so neither is read.
TEST(FaultInjection, GedcomPathThatIsNoRegularFile) {
  TempDir dir(false);
  ASSERT_EQ(mkfifo(dir.file("pipe.ged").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder.ged"));
  for (const std::string path : {"/dev/zero", "pipe.ged", "folder.ged"}) {
    RunResult result = runPedigree({path}, dir.path);
    EXPECT_EQ(result.status, 255) << path;
    EXPECT_NE(result.out.find("Indexing " + path + "\nUnable to open " + path + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(listDir(dir.path), (Files{"folder.ged", "pipe.ged"})) << path;
  }
}

}  // namespace
