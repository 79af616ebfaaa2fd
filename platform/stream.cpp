#include "platform/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"

struct Stream {
  FILE* file = nullptr;
  std::string name;
  bool text = false;
  bool isStdout = false;
  bool failed = false;    // a write, flush or close failed
  bool atCtrlZ = false;   // text mode: a 0x1A byte was met, the data ended
};

namespace {

constexpr size_t kStreamBufferSize = 1 << 16;
constexpr int kCtrlZ = 0x1A;

// Every stream open at the moment, standard output aside, so that
// closeAllStreams can find the ones a run left open when it ended early.
std::vector<Stream*> openStreams;

Stream stdoutStream = [] {
  Stream s;
  s.file = stdout;
  s.name = "standard output";
  s.isStdout = true;
  return s;
}();

// Next byte of a text stream after translation, or EOF.
int textGetc(Stream* s) {
  if (s->atCtrlZ) return EOF;
  int c = getc_unlocked(s->file);
  if (c == kCtrlZ) {
    ungetc(c, s->file);
    s->atCtrlZ = true;
    return EOF;
  }
  if (c == '\r') {
    int next = getc_unlocked(s->file);
    if (next == '\n') return '\n';
    if (next != EOF) ungetc(next, s->file);
  }
  return c;
}

bool rawWrite(Stream* s, const void* data, size_t n) {
  if (n == 0) return !s->failed;
  if (fwrite(data, 1, n, s->file) != n) s->failed = true;
  return !s->failed;
}

}  // namespace

Stream* streamOpen(const std::string& path, const char* mode) {
  bool binary = strchr(mode, 'b') != nullptr;
  std::string fmode = mode;
  if (!binary) fmode += 'b';  // translation is ours, the C library is binary here
  FILE* f = fopen(path.c_str(), fmode.c_str());
  if (!f) return nullptr;
  setvbuf(f, nullptr, _IOFBF, kStreamBufferSize);
  Stream* s = new Stream;
  s->file = f;
  s->name = path;
  s->text = !binary;
  openStreams.push_back(s);
  return s;
}

Stream* streamOpenFile(const std::string& path, const char* mode) {
  FileStatus status;
  if (fileStatus(path, status) && !status.isRegularFile) {
    errno = EINVAL;
    return nullptr;
  }
  return streamOpen(path, mode);
}

int streamClose(Stream* s) {
  if (!s) return 0;
  if (s->isStdout) return streamFlush(s) ? 0 : -1;
  openStreams.erase(std::find(openStreams.begin(), openStreams.end(), s));
  if (fflush(s->file) != 0) s->failed = true;
  if (fclose(s->file) != 0) s->failed = true;
  bool failed = s->failed;
  delete s;
  return failed ? -1 : 0;
}

Stream* streamStdout() { return &stdoutStream; }

const std::string& streamName(const Stream* s) { return s->name; }

bool streamWriteFailed(const Stream* s) { return s->failed; }

bool streamWrite(Stream* s, const void* data, size_t n) {
  if (!s->text) return rawWrite(s, data, n);
  const char* p = static_cast<const char*>(data);
  const char* end = p + n;
  while (p < end) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', end - p));
    if (!lf) return rawWrite(s, p, end - p);
    if (!rawWrite(s, p, lf - p) || !rawWrite(s, "\r\n", 2)) return false;
    p = lf + 1;
  }
  return !s->failed;
}

bool streamPutc(Stream* s, int c) {
  char ch = static_cast<char>(c);
  return streamWrite(s, &ch, 1);
}

bool streamPuts(Stream* s, const std::string& text) {
  return streamWrite(s, text.data(), text.size());
}

bool streamPrintf(Stream* s, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    s->failed = true;
    return false;
  }
  if (static_cast<size_t>(n) < sizeof small) return streamWrite(s, small, n);
  std::vector<char> big(n + 1);
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  return streamWrite(s, big.data(), n);
}

bool streamFlush(Stream* s) {
  if (fflush(s->file) != 0) s->failed = true;
  return !s->failed;
}

int streamReadLine(Stream* s, char* buf, int n) {
  if (n <= 1) return 0;
  int count = 0;
  if (s->text) {
    while (count < n - 1) {
      int c = textGetc(s);
      if (c == EOF) break;
      buf[count++] = static_cast<char>(c);
      if (c == '\n') break;
    }
  } else {
    while (count < n - 1) {
      int c = getc_unlocked(s->file);
      if (c == EOF) break;
      buf[count++] = static_cast<char>(c);
      if (c == '\n') break;
    }
  }
  if (count == 0) return 0;
  buf[count] = '\0';
  return count;
}

void streamSkipLine(Stream* s) {
  for (;;) {
    int c = s->text ? textGetc(s) : getc_unlocked(s->file);
    if (c == EOF || c == '\n') return;
  }
}

size_t streamRead(Stream* s, void* data, size_t n) {
  return fread(data, 1, n, s->file);
}

int64_t streamTell(Stream* s) {
  off_t pos = ftello(s->file);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

bool streamSeek(Stream* s, int64_t offset, int whence) {
  if (fseeko(s->file, static_cast<off_t>(offset), whence) != 0) return false;
  s->atCtrlZ = false;
  return true;
}

void closeAllStreams() {
  while (!openStreams.empty()) streamClose(openStreams.back());
}
