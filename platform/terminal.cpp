#include "platform/terminal.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Writes all n bytes to fd; false on a failure.
bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

ssize_t writeOut(void* cookie, const char* data, size_t n) {
  auto* terminal = static_cast<TerminalMessages*>(cookie);
  if (n == 0) return 0;
  if (!writeAll(STDOUT_FILENO, data, n)) return -1;
  terminal->linePending = data[n - 1] != '\n';
  return static_cast<ssize_t>(n);
}

ssize_t writeErr(void* cookie, const char* data, size_t n) {
  auto* terminal = static_cast<TerminalMessages*>(cookie);
  if (n == 0) return 0;
  fflush(stdout);
  if (terminal->linePending.exchange(false)) writeAll(STDOUT_FILENO, "\n", 1);
  return writeAll(STDERR_FILENO, data, n) ? static_cast<ssize_t>(n) : -1;
}

}  // namespace

TerminalMessages::TerminalMessages() {
  if (!isatty(STDOUT_FILENO)) return;
  FILE* out = fopencookie(this, "w", cookie_io_functions_t{nullptr, writeOut, nullptr, nullptr});
  FILE* err = fopencookie(this, "w", cookie_io_functions_t{nullptr, writeErr, nullptr, nullptr});
  if (!out || !err) {
    if (out) fclose(out);
    if (err) fclose(err);
    return;
  }
  setvbuf(out, nullptr, _IOLBF, BUFSIZ);  // as a terminal's standard output is
  setvbuf(err, nullptr, _IONBF, 0);
  fflush(stdout);
  fflush(stderr);
  savedOut = stdout;
  savedErr = stderr;
  stdout = out;
  stderr = err;
}

TerminalMessages::~TerminalMessages() {
  if (!savedOut) return;
  FILE* out = stdout;
  FILE* err = stderr;
  fflush(out);
  stdout = savedOut;
  stderr = savedErr;
  fclose(err);
  fclose(out);
}
