// The choice of the run-file directory from the environment, its four
// lines for an unusable one, and the sort's private directory inside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "sort/tempdir.h"
#include "support/test_support.h"

using ::testing::ExitedWithCode;

namespace {

const char* const kVariables[] = {"TMP", "tmp", "TEMP", "temp"};

// Sets the four variables for one case (nullopt: unset) and restores the
// environment of the test program afterwards.
struct TempVariables {
  explicit TempVariables(const std::optional<std::string> (&values)[4]) {
    for (int i = 0; i < 4; ++i) {
      const char* old = getenv(kVariables[i]);
      saved[i] = old ? std::optional<std::string>(old) : std::nullopt;
      set(kVariables[i], values[i]);
    }
  }
  ~TempVariables() {
    for (int i = 0; i < 4; ++i) set(kVariables[i], saved[i]);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> saved[4];
};

std::string fourLines(const std::string& dir) {
  return "Can't access tmp directory \"" + dir + "\"\n" +
         "Tmp files normally go in /tmp\n"
         "or as specified by TMP or TEMP environmental variables\n"
         "Defaulting to current directory\n";
}

// An existing directory whose path has exactly length characters.
std::string directoryOfLength(const TempDir& base, size_t length) {
  std::string path = base.path + "/" + std::string(length - base.path.size() - 1, 'd');
  mkdir(path.c_str(), 0755);
  return path;
}

TEST(TempDir, ChosenFromEnvironmentInOrder) {
  TempDir base;
  std::string a = base.file("a");
  std::string b = base.file("b");
  std::string file = base.file("plain");
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  writeFile(file, "x");
  std::string missing = base.file("missing");
  // Run-file names must fit in 80 bytes: "sortXXXXXX/Sffff.TMP" and the
  // zero take 21, the separator one, leaving 58 for the path.
  if (base.path.size() >= 50) GTEST_SKIP() << "temporary directory path too long for this test";
  std::string longest = directoryOfLength(base, 58);
  std::string tooLong = directoryOfLength(base, 59);
  auto none = std::nullopt;

  struct Case {
    std::optional<std::string> values[4];  // TMP, tmp, TEMP, temp
    std::string tempDir;
    std::string messages;
  } cases[] = {
      {{none, none, none, none}, "/tmp/", ""},
      {{a, none, b, none}, a + "/", ""},
      {{none, a, b, none}, a + "/", ""},
      {{none, none, b, a}, b + "/", ""},
      {{none, none, none, a}, a + "/", ""},
      {{a + "/", none, none, none}, a + "//", ""},
      {{file, none, none, none}, file + "/", ""},  // the status query does not ask for a directory
      {{missing, none, b, none}, "", fourLines(missing)},
      {{"", none, b, none}, "", fourLines("")},  // TEMP is not consulted
      {{longest, none, none, none}, longest + "/", ""},
      {{tooLong, none, none, none}, "", fourLines(tooLong)},
  };
  for (const Case& c : cases) {
    TempVariables env(c.values);
    testing::internal::CaptureStderr();
    EXPECT_EQ(chooseTempDir(true), c.tempDir);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.tempDir;

    testing::internal::CaptureStderr();
    EXPECT_EQ(chooseTempDir(false), c.tempDir);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST(TempDir, RunFilesGoIntoAPrivateDirectory) {
  TempDir base;
  TempVariables env({base.path, std::nullopt, std::nullopt, std::nullopt});
  SortDirectory directory;
  sortTempPrefix(directory);
  EXPECT_EQ(listDir(base.path), std::vector<std::string>{});  // made at the first run file
  std::string firstRun = runFileName(directory, 0);
  std::vector<std::string> made = listDir(base.path);
  ASSERT_EQ(made.size(), 1u);
  std::string privateDir = base.file(made[0]);
  EXPECT_EQ(directory.tempPrefix, privateDir + "/S");
  EXPECT_EQ(made[0].rfind("sort", 0), 0u);
  struct stat st;
  ASSERT_EQ(stat(privateDir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  writeFile(firstRun, "left over\n");
  removeSortDirectory(directory);
  EXPECT_EQ(listDir(base.path), std::vector<std::string>{});

  // Its owner removes it too, and a new sort of the same owner removes
  // the one before.
  {
    SortDirectory owned;
    sortTempPrefix(owned);
    writeFile(runFileName(owned, 0), "left over\n");
    sortTempPrefix(owned);
    EXPECT_EQ(listDir(base.path), std::vector<std::string>{});
    runFileName(owned, 0);
    EXPECT_EQ(listDir(base.path).size(), 1u);
  }
  EXPECT_EQ(listDir(base.path), std::vector<std::string>{});
}

TEST(TempDir, UnusableDirectoryFallsBackToCurrentOne) {
  TempDir work;
  TempVariables env({work.file("missing"), std::nullopt, std::nullopt, std::nullopt});
  SortDirectory directory;
  testing::internal::CaptureStderr();
  sortTempPrefix(directory);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), fourLines(work.file("missing")));
  runFileName(directory, 0);
  EXPECT_EQ(directory.tempPrefix.rfind("sort", 0), 0u);
  EXPECT_EQ(directory.tempPrefix.substr(directory.tempPrefix.size() - 2), "/S");
  removeSortDirectory(directory);
  EXPECT_EQ(listDir(work.path), std::vector<std::string>{});
}

// A TMP naming an ordinary file passes the status query, but no directory
// can be made in it.
TEST(TempDirDeathTest, OrdinaryFileEndsTheRun) {
  TempDir work;
  writeFile("plain", "x");
  TempVariables env({work.file("plain"), std::nullopt, std::nullopt, std::nullopt});
  EXPECT_RUN_EXIT(
      {
        SortDirectory directory;
        sortTempPrefix(directory);
        runFileName(directory, 0);
      },
      ExitedWithCode(255),
              "^Unable to open " + work.file("plain") + "/sortXXXXXX\nError = " +
                  std::to_string(ENOTDIR) + "  " + strerror(ENOTDIR) + "\n$");
}

}  // namespace
