// Messages and the progress line: on a terminal a message begins on a line
// of its own; to a pipe the output keeps its bytes.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace {

// Runs the built program with args in dir, standard output and standard
// error on one pseudo-terminal (which writes LF as CR LF); what the
// terminal showed.
std::string runOnTerminal(const std::vector<std::string>& args, const std::string& dir) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv = {const_cast<char*>(PEDIGREE_BIN)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execv(PEDIGREE_BIN, argv.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string shown;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has gone
    shown.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  return shown;
}

const char* const kMissingFamily =
    "0 HEAD\n0 @I1@ INDI\n1 NAME Ann /Bee/\n1 FAMC @F1@\n"
    "0 @I2@ INDI\n1 NAME Dad /Bee/\n1 FAMC @F9@\n"
    "0 @F1@ FAM\n1 HUSB @I2@\n1 CHIL @I1@\n0 TRLR\n";

TEST(TerminalMessages, AMessageEndsThePendingProgressLine) {
  TempDir dir(false);
  writeFile(dir.file("m.ged"), kMissingFamily);
  const std::string shown = runOnTerminal({"m.ged"}, dir.path);
  const std::string message = "Unable to find family record 1 FAMC @F9@";
  size_t at = shown.find(message);
  ASSERT_NE(at, std::string::npos) << shown;
  for (; at != std::string::npos; at = shown.find(message, at + 1)) {
    ASSERT_GE(at, 1u);
    EXPECT_EQ(shown[at - 1], '\n') << shown.substr(at > 80 ? at - 80 : 0, 120);
  }
  EXPECT_NE(shown.find("Dad Bee-2\r\r\nUnable"), std::string::npos) << shown;
}

TEST(TerminalMessages, PipesKeepTheirBytes) {
  TempDir dir(false);
  writeFile(dir.file("m.ged"), kMissingFamily);
  RunResult r = runPedigree({"m.ged"}, dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Dad Bee-2\r"), std::string::npos);
  EXPECT_EQ(r.err.rfind("Unable to find family record 1 FAMC @F9@\n", 0), 0u);
}

}  // namespace
