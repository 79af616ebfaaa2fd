#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "chart/format.h"
#include "driver/run.h"
#include "platform/workers.h"

namespace {

// Every test runs with the clock fixed through the program's own seam
// (SOURCE_DATE_EPOCH), so that no result depends on the day the suite is
// run; a clock given from outside is kept (SOURCE_DATE_EPOCH=N ./run-tests).
[[maybe_unused]] const bool clockFixed =
    setenv("SOURCE_DATE_EPOCH", std::to_string(epochOfDay(15, 6, 2026)).c_str(), 0) == 0;

// Directories of the live TempDirs and the process that made each.  A run
// that ends through exit() (a death test's child) skips the destructors, so
// an exit handler removes what this process made and left behind.
struct MadeDir {
  std::string path;
  pid_t owner;
};
// The vector is allocated once and not destroyed, so the exit handler can still use it whatever
// the order of static destructors.
std::vector<MadeDir>& madeDirs() {
  static std::vector<MadeDir>* dirs = new std::vector<MadeDir>;
  return *dirs;
}

// Owner rights are added first, so a test that made the directory read-only does not block its
// removal; this covers the top directory, not those inside it. With ec, errors are dropped instead
// of thrown, as a destructor and an exit handler need.
void removeTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

void removeLeftDirs() {
  for (const MadeDir& d : madeDirs()) {
    // A forked child inherits a copy of the list; without this check its exit would delete
    // directories its parent still uses.
    if (d.owner == getpid()) removeTree(d.path);
  }
}

}  // namespace

TempDir::TempDir(bool enter) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/pedigree-test-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable, zero-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  path = buf.data();
  // A static initializer runs once, so the handler is registered with the first TempDir and not
  // again.
  static bool handlerSet = atexit(removeLeftDirs) == 0;
  (void)handlerSet;
  madeDirs().push_back(MadeDir{path, getpid()});
  if (enter) {
    // Left empty when the directory is not entered, which tells the destructor not to change back.
    previous = std::filesystem::current_path().string();
    if (chdir(path.c_str()) != 0) abort();
  }
}

TempDir::~TempDir() {
  // Goes back first, so the process is not left standing in a removed directory.
  if (!previous.empty() && chdir(previous.c_str()) != 0) abort();
  removeTree(path);
  auto& dirs = madeDirs();
  for (auto it = dirs.begin(); it != dirs.end(); ++it) {
    if (it->path == path) {
      dirs.erase(it);
      break;
    }
  }
}

namespace {

// Reads from the current offset to the end; a read error also ends the loop and returns what came
// before it.
std::string drain(int fd) {
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, n);
  return data;
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& dir, const std::vector<std::string>& env) {
  // Output goes to temporary files rather than pipes, so a large output
  // cannot block the child.
  char outName[] = "/tmp/pedigree-out-XXXXXX";
  char errName[] = "/tmp/pedigree-err-XXXXXX";
  int outFd = mkstemp(outName);
  int errFd = mkstemp(errName);
  // Unlinked while open, the files live on through their descriptors and vanish with the last
  // close, even if the test dies midway.
  unlink(outName);
  unlink(errName);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // _exit skips the exit handlers and the stdio buffers inherited from the parent, which would
    // otherwise be flushed twice.
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const std::string& e : env) {
      // Split at the first '=', so "A=b=c" sets A to "b=c" and "A=" sets it to the empty string.
      size_t eq = e.find('=');
      if (eq == std::string::npos) {
        unsetenv(e.c_str());
      } else {
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // No PATH search is made, and a relative program path is resolved from dir, entered above.
    // execv returns only on failure.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult result;
  // Parent and child share the file offset, which stands at the end of the child's output; without
  // rewinding, nothing would be read.
  lseek(outFd, 0, SEEK_SET);
  lseek(errFd, 0, SEEK_SET);
  result.out = drain(outFd);
  result.err = drain(errFd);
  close(outFd);
  close(errFd);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

RunResult runPedigree(const std::vector<std::string>& args, const std::string& dir,
                      const std::vector<std::string>& env) {
  return runProgram(PEDIGREE_BIN, args, dir, env);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string utf16Of(const std::string& utf8, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  auto unit = [&](uint32_t u) {
    char hi = static_cast<char>(u >> 8);
    char lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  };
  // Expects well-formed UTF-8, as continuation bytes are read without a check. For C3 AB n is 2
  // and the mask 0x1F: 3 << 6 | 0x2B gives U+00EB.
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (utf8[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: 0x3D above the low ten bits gives D83D, and
      // 0x200 within them gives DE00.
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string le32(int32_t v) {
  // Unsigned, so negative values shift plainly: -2 becomes FE FF FF FF.
  uint32_t u = static_cast<uint32_t>(v);
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return bytes;
}

void limitFileSize(rlim_t size) {
  // By default SIGXFSZ kills the process; ignored, it lets the write fail with an error instead.
  // The hard limit is lowered too, so an ordinary process cannot raise it again.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{size, size};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Expects bare LF: a CR already there is kept, and "\r\n" would become "\r\r\n".
std::string crlf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string sourcePath(const std::string& relative) {
  return std::string(PEDIGREE_SOURCE_DIR) + "/" + relative;
}

long long epochOfDay(int day, int month, int year) {
  struct tm noon = {};
  noon.tm_mday = day;
  noon.tm_mon = month - 1;
  noon.tm_year = year - 1900;
  noon.tm_hour = 12;
  return static_cast<long long>(timegm(&noon));
}

std::string reportFixture(const std::string& fixture) {
  std::string today = todayDate();
  std::string text = readFile(sourcePath("tests/fixtures/" + fixture));
  const std::string placeholder = "@TODAY@" + std::string(50, ' ');
  std::string field = today + std::string(placeholder.size() - today.size(), ' ');
  for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
    text.replace(at, placeholder.size(), field);
  }
  return text;
}

WorkerLimit::WorkerLimit(unsigned n) : before(workerBudget().limit.exchange(n)) {}
WorkerLimit::~WorkerLimit() { workerBudget().limit = before; }

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string sharedDataDir() {
  // Beside the tree, or beside the folder of a work tree made from it.
  for (const char* relative : {"../shared/data", "../../shared/data"}) {
    std::string dir = sourcePath(relative);
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return dir;
  }
  return "";
}

std::vector<Sheet> sheetsOf(const std::string& report) {
  std::vector<Sheet> sheets;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\f', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "report does not end with a form feed";
      break;
    }
    std::string page = report.substr(start, end - start);
    start = end + 1;
    Sheet sheet;
    size_t first = page.find("\r\n");
    size_t last = page.rfind("\r\n");
    if (first == std::string::npos) {
      ADD_FAILURE() << "a page without rows";
      break;
    }
    // In "set\r\nab\r\nreset" first is 3 and last is 7: the rows are "" and "ab", then p is 9 and
    // the loop stops, leaving out the printer reset.
    for (size_t p = first; p <= last;) {
      size_t eol = page.find("\r\n", p);
      sheet.rows.push_back(page.substr(p, eol - p));
      p = eol + 2;
    }
    sheets.push_back(sheet);
  }
  return sheets;
}

[[noreturn]] void runInThisProcess(std::vector<std::string> args) {
  // Text buffered so far must leave before descriptor 1 is redirected, or it would go to standard
  // error as well.
  fflush(stdout);
  dup2(2, 1);
  args.insert(args.begin(), "pedigree");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This is the argc/argv form of runPedigree, not the one above that starts a child; argc leaves
  // out the final null.
  exit(runPedigree(static_cast<int>(args.size()), argv.data()));
}

void endsAsARun(const std::function<void()>& body) {
  int status = runAtTop([&] {
    body();
    return -1;
  });
  if (status != -1) exit(status);
}

ReportsOfRun runOnGedcom(const std::string& gedcomText, const std::vector<std::string>& args) {
  // The current directory stays as it is; the bare name "f.ged" works because the child runs in
  // dir.path.
  TempDir dir(false);
  writeFile(dir.file("f.ged"), gedcomText);
  std::vector<std::string> all = args;
  all.push_back("f.ged");
  ReportsOfRun r;
  r.result = runPedigree(all, dir.path);
  // Read before dir goes out of scope and is deleted; a report the run did not write comes back
  // empty.
  r.report = readFile(dir.file("pedigree.rpt"));
  r.names = readFile(dir.file("pedigree.ndx"));
  return r;
}
