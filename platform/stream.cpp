#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bytefinder.h"
#include "platform/endrun.h"
#include "platform/faults.h"
#include "platform/rawfile.h"
#include "platform/writebehind.h"

// A stream opened for reading only ("r", "rb") is read through its own
// cache of file blocks with positional reads on the file descriptor; one
// opened for writing only ("w", "wb") is written through a buffer of its
// own, in large writes (or pieces handed to a write-behind thread); every
// other stream goes through the C library's FILE.
//
// The cache holds up to kCachedBlocks aligned blocks of kBlockSize bytes;
// the least recently used is replaced.  The bytes being read are a view of
// one block: the file's bytes [viewStart, viewStart + end) at data, the
// next one at pos.  A seek inside the view only moves pos; a seek elsewhere
// leaves an empty view at the new position, and the next read finds the
// block in the cache or reads it.  The record readers seek from record to
// record, often within a few blocks; the line scans read on block by block.
struct Block {
  std::unique_ptr<char[]> bytes;  // kBlockSize bytes, made at the block's first read
  int64_t start = -1;  // file offset of bytes[0]; -1 while unused
  size_t size = 0;     // bytes the file gave (fewer at its end)
  uint64_t lastUse = 0;
};

struct Stream {
  FILE* file = nullptr;
  std::string name;
  bool text = false;
  bool isStdout = false;
  bool failed = false;    // a write, flush or close failed
  bool atCtrlZ = false;   // text mode: a 0x1A byte was met, the data ended
  bool faultWatched = false;  // test seam: transfers may be made to fail
  bool failsQuietly = false;  // a second reader: a failed read is kept in readError
  int readError = 0;

  // The FILE's buffer, freed after fclose; left uninitialised, so that a
  // small file touches only the pages it fills.
  std::unique_ptr<char[]> fileBuffer;

  int fd = -1;  // read-only streams: the file, read with pread
  std::vector<Block> blocks;
  uint64_t uses = 0;
  const char* data = nullptr;
  int64_t viewStart = 0;
  size_t pos = 0;
  size_t end = 0;

  // Write-only streams: the file, the bytes not yet written (text mode
  // already translated), and the thread a report is written behind by.
  int writeFd = -1;
  WriteBehind* behind = nullptr;
  std::unique_ptr<char[]> out;
  size_t held = 0;
  size_t flushAt = 0;  // the buffer is sent on when it holds this many bytes
  int64_t sent = 0;    // bytes sent on before those held
};

namespace {

constexpr size_t kStreamBufferSize = 1 << 16;  // FILE streams
constexpr size_t kBlockSize = 1 << 13;
constexpr size_t kCachedBlocks = 16;
constexpr int kCtrlZ = 0x1A;

// Every stream open at the moment, so that the top of a run that ended
// early can close those that their owners, deep in the run, left open
// (closeAllStreams): a failure is carried up past them, not through them.
struct OpenStreams {
  std::mutex mutex;
  std::vector<Stream*> streams;
};

OpenStreams& openStreams() {
  static OpenStreams& list = *new OpenStreams;  // never destroyed: closed by the run, not at exit
  return list;
}

void registerStream(Stream* s) {
  OpenStreams& list = openStreams();
  std::lock_guard<std::mutex> lock(list.mutex);
  list.streams.push_back(s);
}

void unregisterStream(Stream* s) {
  OpenStreams& list = openStreams();
  std::lock_guard<std::mutex> lock(list.mutex);
  auto registered = std::find(list.streams.begin(), list.streams.end(), s);
  if (registered != list.streams.end()) list.streams.erase(registered);
}

bool isOwnReader(const Stream* s) { return s->fd >= 0; }
bool isOwnWriter(const Stream* s) { return s->writeFd >= 0; }

// A read that fails is never taken for the end of the data: a file read
// short would give a short index, short charts, a short name index.
[[noreturn]] void readFailure(const Stream* s) {
  fprintf(stderr, "Error reading %s\n", s->name.c_str());
  endRun(255);
}

// pread that fails only on a failure (EINTR is retried), never returns -1.
// A second reader's failure reads as the end of the file.
size_t readAt(Stream* s, char* into, size_t n, int64_t at) {
  for (;;) {
    ssize_t got = s->faultWatched && faultHits(true, n) ? -1 : pread(s->fd, into, n, at);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (!s->failsQuietly) readFailure(s);
    if (s->readError == 0) s->readError = errno;
    return 0;
  }
}

// A getc of the C library's streams, with the same rule.
int fileGetc(Stream* s) {
  int c = getc_unlocked(s->file);
  if (c == EOF && ferror(s->file)) readFailure(s);
  return c;
}

// The view of the block that holds the byte at viewStart + end; false at
// the end of the file (the view stays empty there).
bool fill(Stream* s) {
  int64_t target = s->viewStart + static_cast<int64_t>(s->end);
  int64_t start = target - target % static_cast<int64_t>(kBlockSize);
  s->viewStart = target;
  s->data = nullptr;
  s->pos = s->end = 0;
  Block* block = nullptr;
  for (Block& b : s->blocks) {
    if (b.start == start) block = &b;
  }
  if (!block) {
    block = &s->blocks[0];
    for (Block& b : s->blocks) {
      if (b.lastUse < block->lastUse) block = &b;
    }
    if (!block->bytes) block->bytes = std::make_unique_for_overwrite<char[]>(kBlockSize);
    size_t got = readAt(s, block->bytes.get(), kBlockSize, start);
    block->start = got > 0 ? start : -1;
    block->size = got;
    if (got == 0) return false;
  }
  block->lastUse = ++s->uses;
  size_t at = static_cast<size_t>(target - start);
  if (at >= block->size) return false;
  s->data = block->bytes.get();
  s->viewStart = start;
  s->pos = at;
  s->end = block->size;
  return true;
}

// The next raw byte without taking it, or EOF.
int peekRaw(Stream* s) {
  if (s->pos == s->end && !fill(s)) return EOF;
  return static_cast<unsigned char>(s->data[s->pos]);
}

// Next byte of a text stream after translation, or EOF.
int textGetc(Stream* s) {
  if (s->atCtrlZ) return EOF;
  int c = peekRaw(s);
  if (c == EOF) return EOF;
  if (c == kCtrlZ) {
    s->atCtrlZ = true;  // left unread: tell stays at the 0x1A
    return EOF;
  }
  ++s->pos;
  if (c == '\r' && peekRaw(s) == '\n') {
    ++s->pos;
    return '\n';
  }
  return c;
}

// Next byte of a text stream read through the C library (update modes).
int fileTextGetc(Stream* s) {
  if (s->atCtrlZ) return EOF;
  int c = fileGetc(s);
  if (c == kCtrlZ) {
    ungetc(c, s->file);
    s->atCtrlZ = true;
    return EOF;
  }
  if (c == '\r') {
    int next = fileGetc(s);
    if (next == '\n') return '\n';
    if (next != EOF) ungetc(next, s->file);
  }
  return c;
}

// Own readers: one line of at most limit bytes after translation into buf.
// Stretches of plain bytes are copied whole; CR and Ctrl-Z (text mode)
// take the byte-wise path.
int readLineOwn(Stream* s, char* buf, int limit) {
  int count = 0;
  while (count < limit) {
    if (s->text && s->atCtrlZ) break;
    if (s->pos == s->end && !fill(s)) break;
    const char* p = s->data + s->pos;
    size_t take = std::min(s->end - s->pos, static_cast<size_t>(limit - count));
    size_t plain;
    if (s->text) {
      // Plain bytes up to the first LF, CR or Ctrl-Z.
      plain = findFirstOf3(p, take, '\n', '\r', static_cast<char>(kCtrlZ));
      if (plain < take && p[plain] == '\r' && plain + 1 < take && p[plain + 1] == '\n') {
        // The usual CR LF line end: the line without its CR.
        memcpy(buf + count, p, plain);
        buf[count + plain] = '\n';
        s->pos += plain + 2;
        return count + static_cast<int>(plain) + 1;
      }
      if (plain < take && p[plain] == '\n') ++plain;
    } else {
      const char* lf = static_cast<const char*>(memchr(p, '\n', take));
      plain = lf ? static_cast<size_t>(lf - p) + 1 : take;
    }
    memcpy(buf + count, p, plain);
    count += static_cast<int>(plain);
    s->pos += plain;
    if (plain > 0 && buf[count - 1] == '\n') break;
    if (plain == take) continue;
    int c = textGetc(s);  // the CR or Ctrl-Z that stopped the copy
    if (c == EOF) break;
    buf[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return count;
}

// The n bytes at p with every LF made CR LF, into out (room for 2n bytes);
// returns the bytes put.  Sixteen bytes are copied at a time and the first
// LF among them found by one comparison, rather than a memchr call and a
// copy per line.  (A store of sixteen bytes at o never passes out + 2n: o
// is at most 2i, and i + 16 <= n.)
size_t crlfLineEnds(const char* p, size_t n, char* out) {
  char* o = out;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i lineFeeds = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeeds)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
    if (found == 0) {
      o += 16;
      i += 16;
      continue;
    }
    unsigned plain = static_cast<unsigned>(__builtin_ctz(found));
    o += plain;
    *o++ = '\r';
    *o++ = '\n';
    i += plain + 1;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n') *o++ = '\r';
    *o++ = p[i];
  }
  return static_cast<size_t>(o - out);
}

// Writes all n bytes to fd; false (errno set) on a failure.
bool writeAllTo(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t written = write(fd, data, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

// A write-only stream's held bytes go to the file, or to the thread that
// writes it behind.  Held bytes are sent on after a failure too, as the C
// library's streams flush theirs: what was written before a failure is in
// the file.
bool sendHeld(Stream* s) {
  if (s->held > 0) {
    bool sent = s->behind ? handOverPiece(*s->behind, s->out, s->held)
                          : writeAllTo(s->writeFd, s->out.get(), s->held);
    if (!sent) s->failed = true;
    s->sent += static_cast<int64_t>(s->held);
    s->held = 0;
    if (s->behind) s->flushAt = kBehindPiece;
  }
  return !s->failed;
}

// Appends n bytes to a write-only stream's buffer, with every LF made
// CR LF when translate is set.
bool putHeld(Stream* s, const char* p, size_t n, bool translate) {
  while (n > 0) {
    size_t room = s->flushAt - s->held;
    // A byte takes at most two once translated.
    size_t take = std::min(n, translate ? room / 2 : room);
    if (take == 0) {
      if (!sendHeld(s)) return false;
      continue;
    }
    char* at = s->out.get() + s->held;
    if (translate) {
      s->held += crlfLineEnds(p, take, at);
    } else {
      memcpy(at, p, take);
      s->held += take;
    }
    p += take;
    n -= take;
  }
  return true;
}

// The test seam of a write-only stream (a write-behind thread meets it
// itself): the write of n bytes fails where the fault is.
bool passesFault(Stream* s, size_t n) {
  if (s->faultWatched && faultHits(false, n)) s->failed = true;
  return !s->failed;
}

// A line and its line end into a write-only stream's buffer.
bool putLineHeld(Stream* s, std::string_view line) {
  const size_t size = line.size();
  if (s->flushAt - s->held < (s->text ? 2 * size + 2 : size + 1)) {
    return putHeld(s, line.data(), size, s->text) && putHeld(s, "\n", 1, s->text);
  }
  char* at = s->out.get() + s->held;
  size_t n = size;
  // A line seldom holds a line feed of its own: then it is copied as it is.
  if (s->text && memchr(line.data(), '\n', size)) {
    n = crlfLineEnds(line.data(), size, at);
  } else if (size > 0) {
    memcpy(at, line.data(), size);
  }
  if (s->text) at[n++] = '\r';
  at[n++] = '\n';
  s->held += n;
  return true;
}

bool rawWrite(Stream* s, const void* data, size_t n) {
  if (n == 0) return !s->failed;
  if (!passesFault(s, n)) return false;
  if (isOwnWriter(s)) return putHeld(s, static_cast<const char*>(data), n, false);
  if (fwrite_unlocked(data, 1, n, s->file) != n) s->failed = true;
  return !s->failed;
}

Stream* ownReaderOf(int fd, const std::string& path, bool binary) {
  Stream* s = new Stream;
  s->fd = fd;
  s->name = path;
  s->text = !binary;
  s->faultWatched = faultWatches(path);
  s->blocks.resize(kCachedBlocks);
  registerStream(s);
  return s;
}

// A write-only stream over fd, written behind when asked.
Stream* ownWriterOf(int fd, const std::string& path, bool binary, bool writeBehind) {
  // A fault a test injects is met by the write-behind thread's writes.
  const bool watched = faultWatches(path);
  WriteBehind* behind = writeBehind ? openWriteBehind(fd, watched) : nullptr;
  Stream* s = new Stream;
  s->writeFd = fd;
  s->behind = behind;
  s->name = path;
  s->text = !binary;
  s->faultWatched = watched && !behind;
  // Left uninitialised, so that a small file touches only the pages it fills.
  s->out = std::make_unique_for_overwrite<char[]>(behind ? kBehindPiece : kStreamBufferSize);
  s->flushAt = behind ? kDirectBytes : kStreamBufferSize;
  registerStream(s);
  return s;
}

// A stream of the C library over fd; fmode is binary (translation is ours).
// A write-only one ("wb") is the stream's own.
Stream* fileStreamOf(int fd, const std::string& path, bool binary, const char* fmode,
                     bool writeBehind = false) {
  if (strcmp(fmode, "wb") == 0) return ownWriterOf(fd, path, binary, writeBehind);
  const bool watched = faultWatches(path);
  FILE* f = fdopen(fd, fmode);
  if (!f) {
    int error = errno;
    close(fd);
    errno = error;
    return nullptr;
  }
  Stream* s = new Stream;
  // The C library sizes a buffer it allocates itself by the file system's
  // block size, whatever setvbuf asks for: the stream brings its own.
  s->fileBuffer = std::make_unique_for_overwrite<char[]>(kStreamBufferSize);
  setvbuf(f, s->fileBuffer.get(), _IOFBF, kStreamBufferSize);
  s->file = f;
  s->name = path;
  s->text = !binary;
  s->faultWatched = watched;
  registerStream(s);
  return s;
}

// The open(2) flags and the binary fdopen mode of an fopen-style mode.
struct OpenMode {
  int flags;
  const char* fmode;
  bool binary;
  bool readOnly;
};
OpenMode openModeOf(const char* mode) {
  bool plus = strchr(mode, '+') != nullptr;
  OpenMode m{0, "rb", strchr(mode, 'b') != nullptr, false};
  switch (mode[0]) {
    case 'r':
      m.flags = plus ? O_RDWR : O_RDONLY;
      m.fmode = plus ? "r+b" : "rb";
      m.readOnly = !plus;
      break;
    case 'w':
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      m.fmode = plus ? "w+b" : "wb";
      break;
    default:  // 'a'
      m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      m.fmode = plus ? "a+b" : "ab";
      break;
  }
  return m;
}

Stream* streamOf(int fd, const std::string& path, const OpenMode& m) {
  return m.readOnly ? ownReaderOf(fd, path, m.binary) : fileStreamOf(fd, path, m.binary, m.fmode);
}

// Opens without blocking (a FIFO would block an open until its other end
// is opened) and keeps the descriptor only when its file is of an allowed
// kind; then the descriptor blocks again, as every file of the program is
// read and written.  -1 (errno EINVAL for a refused kind) on failure;
// isRegular, when given, tells the kind kept.
int openOfKind(const std::string& path, int flags, mode_t permissions, bool allowDevice,
               bool* isRegular = nullptr) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, permissions);
  if (fd < 0) return -1;
  struct stat st;
  bool allowed = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || (allowDevice && S_ISCHR(st.st_mode)));
  if (isRegular) *isRegular = allowed && S_ISREG(st.st_mode);
  if (!allowed || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

Stream* streamOpen(const std::string& path, const char* mode) {
  OpenMode m = openModeOf(mode);
  int fd = open(path.c_str(), m.flags | O_CLOEXEC, 0666);
  return fd < 0 ? nullptr : streamOf(fd, path, m);
}

Stream* streamOpenFile(const std::string& path, const char* mode) {
  OpenMode m = openModeOf(mode);
  int fd = openOfKind(path, m.flags, 0666, false);
  return fd < 0 ? nullptr : streamOf(fd, path, m);
}

Stream* streamOpenWorkFile(const std::string& path, const char* mode) {
  OpenMode m = openModeOf(mode);
  int fd = openOfKind(path, (m.flags & ~(O_CREAT | O_TRUNC)) | O_NOFOLLOW, 0, false);
  return fd < 0 ? nullptr : streamOf(fd, path, m);
}

Stream* streamCreateWorkFile(const std::string& path, const char* mode, int permissions,
                             bool writeBehind) {
  OpenMode m = openModeOf(mode);
  int fd = rawCreateExclusively(path, m.flags & ~(O_CREAT | O_TRUNC), permissions);
  if (fd < 0) return nullptr;
  if (writeBehind && !m.readOnly) return fileStreamOf(fd, path, m.binary, m.fmode, true);
  return streamOf(fd, path, m);
}

namespace {

// Whether a link at path may be followed: not one that another user put in
// a sticky directory that everyone may write to (/tmp), unless that user
// owns the directory.  Such a link is how one user makes another's run
// write over a file of the victim's choosing; the kernel's link protection
// (fs.protected_symlinks) refuses the same links, where it is on.
// A link that leads to another link is followed only if each one may be.
std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool oneLinkMayBeFollowed(const std::string& path, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  struct stat st;
  if (stat(directoryOf(path).c_str(), &st) != 0) return false;
  bool shared = (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
  return !shared || st.st_uid == link.st_uid;
}

bool linkMayBeFollowed(std::string path, struct stat link) {
  for (int hops = 0; hops < 40; ++hops) {
    if (!oneLinkMayBeFollowed(path, link)) return false;
    char target[4096];
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) return true;  // gone: the open finds out what stands there
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : directoryOf(path) + "/" + target;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
  }
  return true;  // the open fails with ELOOP
}

// Opens a report's file as openOfKind does, following a link at path only
// where linkMayBeFollowed allows it (errno EACCES otherwise).  Where no
// link stands the open follows none, so that a link planted between the
// look and the open is looked at again rather than followed.
int openReportFile(const std::string& path, bool* isRegular) {
  for (int tries = 0;; ++tries) {
    struct stat st;
    bool link = lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (link && !linkMayBeFollowed(path, st)) {
      errno = EACCES;
      return -1;
    }
    int fd = openOfKind(path, O_WRONLY | O_CREAT | O_TRUNC | (link ? 0 : O_NOFOLLOW), 0666, true,
                        isRegular);
    if (fd >= 0 || link || errno != ELOOP || tries > 0) return fd;
  }
}

}  // namespace

bool reportCanBeOpened(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT && access(directoryOf(path).c_str(), W_OK | X_OK) == 0;
  }
  if (S_ISLNK(st.st_mode)) {
    if (!linkMayBeFollowed(path, st)) return false;
    if (stat(path.c_str(), &st) != 0) return true;  // a link to nothing: the open creates it
  }
  if (S_ISCHR(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A report that is a regular file is written behind (platform/writebehind.h):
// a run's reports are its largest writes.
Stream* streamOpenReport(const std::string& path, bool lineFeedsOnly) {
  bool regular = false;
  int fd = openReportFile(path, &regular);
  if (fd < 0) return nullptr;
  return fileStreamOf(fd, path, lineFeedsOnly, "wb", regular);
}

int streamClose(Stream* s) {
  if (!s) return 0;
  unregisterStream(s);
  if (s->isStdout) {
    bool flushed = streamFlush(s);
    delete s;
    return flushed ? 0 : -1;
  }
  if (isOwnReader(s)) {
    int closed = close(s->fd);
    delete s;
    return closed == 0 ? 0 : -1;
  }
  if (isOwnWriter(s)) {
    sendHeld(s);
    if ((s->behind ? closeWriteBehind(s->behind) : close(s->writeFd)) != 0) s->failed = true;
    bool failed = s->failed;
    delete s;
    return failed ? -1 : 0;
  }
  if (fflush(s->file) != 0) s->failed = true;
  if (fclose(s->file) != 0) s->failed = true;
  bool failed = s->failed;
  delete s;
  return failed ? -1 : 0;
}

Stream* streamStdout() {
  Stream* s = new Stream;
  s->file = stdout;
  s->name = "standard output";
  s->isStdout = true;
  registerStream(s);
  return s;
}

const std::string& streamName(const Stream* s) { return s->name; }

bool streamWriteFailed(const Stream* s) { return s->failed; }

bool streamWrite(Stream* s, const void* data, size_t n) {
  if (isOwnReader(s)) {
    s->failed = true;  // opened for reading only
    return false;
  }
  if (!s->text || n == 0) return rawWrite(s, data, n);
  if (isOwnWriter(s)) {
    return passesFault(s, n) && putHeld(s, static_cast<const char*>(data), n, true);
  }
  // Translated into a local buffer, written in pieces of its size.
  char out[4096];
  const char* p = static_cast<const char*>(data);
  for (size_t done = 0; done < n;) {
    size_t take = std::min(n - done, sizeof out / 2);
    if (!rawWrite(s, out, crlfLineEnds(p + done, take, out))) return false;
    done += take;
  }
  return true;
}

bool streamPuts(Stream* s, const std::string& text) {
  return streamWrite(s, text.data(), text.size());
}

bool streamPutLine(Stream* s, std::string_view text) {
  if (isOwnWriter(s)) return passesFault(s, text.size() + 1) && putLineHeld(s, text);
  if (isOwnReader(s) || memchr(text.data(), '\n', text.size())) {
    return streamWrite(s, text.data(), text.size()) && streamWrite(s, "\n", 1);
  }
  // A line without a line feed of its own: written as it stands, then the
  // line end of the stream's mode.
  return rawWrite(s, text.data(), text.size()) &&
         (s->text ? rawWrite(s, "\r\n", 2) : rawWrite(s, "\n", 1));
}

bool streamPutLines(Stream* s, const std::string_view* lines, size_t count) {
  if (isOwnReader(s)) {
    s->failed = true;  // opened for reading only
    return false;
  }
  if (isOwnWriter(s)) {
    for (size_t k = 0; k < count; ++k) {
      if (!passesFault(s, lines[k].size() + 1) || !putLineHeld(s, lines[k])) return false;
    }
    return true;
  }
  char out[8192];
  size_t held = 0;
  for (size_t k = 0; k < count; ++k) {
    std::string_view line = lines[k];
    for (;;) {
      // A byte takes at most two once translated; one such place is kept
      // for the line end.
      size_t places = (sizeof out - held) / 2;
      if (places > 1) {
        size_t take = std::min(line.size(), places - 1);
        if (s->text) {
          held += crlfLineEnds(line.data(), take, out + held);
        } else {
          memcpy(out + held, line.data(), take);
          held += take;
        }
        line.remove_prefix(take);
        if (line.empty()) break;
      }
      if (!rawWrite(s, out, held)) return false;
      held = 0;
    }
    if (s->text) out[held++] = '\r';
    out[held++] = '\n';
  }
  return rawWrite(s, out, held);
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
  if (isOwnReader(s)) return !s->failed;
  if (isOwnWriter(s)) return sendHeld(s);
  if (fflush(s->file) != 0) s->failed = true;
  return !s->failed;
}

int streamReadLine(Stream* s, char* buf, int n) {
  if (n <= 1) return 0;
  if (isOwnWriter(s)) readFailure(s);  // opened for writing only
  int count = 0;
  if (isOwnReader(s)) {
    count = readLineOwn(s, buf, n - 1);
  } else {
    while (count < n - 1) {
      int c = s->text ? fileTextGetc(s) : fileGetc(s);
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
  if (isOwnWriter(s)) readFailure(s);
  if (isOwnReader(s)) {
    // Only the LF matters here: CR LF ends a line like LF, a lone CR is
    // data; a Ctrl-Z ends the data (text mode).
    while (!(s->text && s->atCtrlZ) && (s->pos < s->end || fill(s))) {
      const char* p = s->data + s->pos;
      size_t avail = s->end - s->pos;
      const char* lf = static_cast<const char*>(memchr(p, '\n', avail));
      size_t span = lf ? static_cast<size_t>(lf - p) + 1 : avail;
      const char* z = s->text ? static_cast<const char*>(memchr(p, kCtrlZ, span)) : nullptr;
      if (z) {
        s->pos += static_cast<size_t>(z - p);
        s->atCtrlZ = true;
        return;
      }
      s->pos += span;
      if (lf) return;
    }
    return;
  }
  for (;;) {
    int c = s->text ? fileTextGetc(s) : fileGetc(s);
    if (c == EOF || c == '\n') return;
  }
}

size_t streamRead(Stream* s, void* data, size_t n) {
  if (isOwnWriter(s)) readFailure(s);
  if (!isOwnReader(s)) {
    size_t got = fread(data, 1, n, s->file);
    if (got < n && ferror(s->file)) readFailure(s);
    return got;
  }
  char* out = static_cast<char*>(data);
  size_t done = 0;
  if (s->pos == s->end && n >= kBlockSize) {
    // A large read goes straight into the caller's memory.
    int64_t at = s->viewStart + static_cast<int64_t>(s->end);
    while (done < n) {
      size_t got = readAt(s, out + done, n - done, at);
      if (got == 0) break;
      done += got;
      at += static_cast<int64_t>(got);
    }
    s->viewStart = at;
    s->data = nullptr;
    s->pos = s->end = 0;
    return done;
  }
  while (done < n && (s->pos < s->end || fill(s))) {
    size_t take = std::min(n - done, s->end - s->pos);
    memcpy(out + done, s->data + s->pos, take);
    s->pos += take;
    done += take;
  }
  return done;
}

int streamNextLine(Stream* s, char* buf, int n, std::string_view& line) {
  // The usual line of an own reader: whole in its block, ended by CR LF
  // (text) or LF, without a CR or Ctrl-Z before.
  if (isOwnReader(s) && n > 1 && !(s->text && s->atCtrlZ) && s->pos < s->end) {
    const char* p = s->data + s->pos;
    const size_t take = std::min(s->end - s->pos, static_cast<size_t>(n - 1));
    if (s->text) {
      const size_t plain = findFirstOf3(p, take, '\n', '\r', static_cast<char>(kCtrlZ));
      if (plain + 1 < take && p[plain] == '\r' && p[plain + 1] == '\n') {
        line = std::string_view(p, plain);
        s->pos += plain + 2;
        return static_cast<int>(plain) + 1;
      }
    } else if (const char* lf = static_cast<const char*>(memchr(p, '\n', take))) {
      const size_t plain = static_cast<size_t>(lf - p);
      line = std::string_view(p, plain);
      s->pos += plain + 1;
      return static_cast<int>(plain) + 1;
    }
  }
  const int count = streamReadLine(s, buf, n);
  line = std::string_view(buf, count > 0 && buf[count - 1] == '\n' ? count - 1 : count);
  return count;
}

size_t streamReadAt(Stream* s, void* data, size_t n, int64_t offset) {
  if (!isOwnReader(s)) return streamSeek(s, offset, SEEK_SET) ? streamRead(s, data, n) : 0;
  char* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < n) {
    size_t got = readAt(s, out + done, n - done, offset + static_cast<int64_t>(done));
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t streamReadAtFromAnyThread(Stream* s, void* data, size_t n, int64_t offset, int& error) {
  char* out = static_cast<char*>(data);
  size_t done = 0;
  error = 0;
  if (s->faultWatched && faultHits(true, n)) {
    error = errno;
    return 0;
  }
  while (done < n) {
    ssize_t got = pread(s->fd, out + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void streamReadFailed(Stream* s, int error) {
  errno = error;
  readFailure(s);
}

int streamReadDescriptor(const Stream* s) { return s->fd; }

int64_t streamTell(Stream* s) {
  if (isOwnReader(s)) return s->viewStart + static_cast<int64_t>(s->pos);
  if (isOwnWriter(s)) return s->sent + static_cast<int64_t>(s->held);
  off_t pos = ftello(s->file);
  return pos < 0 ? -1 : static_cast<int64_t>(pos);
}

// Positions are 64-bit everywhere: a GEDCOM file may be larger than 2 GiB.
static_assert(sizeof(off_t) == sizeof(int64_t), "64-bit file offsets (_FILE_OFFSET_BITS=64)");

bool streamSeek(Stream* s, int64_t offset, int whence) {
  if (isOwnReader(s)) {
    int64_t target = offset;
    if (whence == SEEK_CUR) target += streamTell(s);
    if (whence == SEEK_END) {
      struct stat st;
      if (fstat(s->fd, &st) != 0) return false;
      target += st.st_size;
    }
    if (target < 0) {
      errno = EINVAL;
      return false;
    }
    if (target >= s->viewStart && target <= s->viewStart + static_cast<int64_t>(s->end)) {
      s->pos = static_cast<size_t>(target - s->viewStart);
    } else {
      s->viewStart = target;
      s->data = nullptr;
      s->pos = s->end = 0;
    }
    s->atCtrlZ = false;
    return true;
  }
  // A seek sends the buffered writes to the file first: their failure is
  // a write failure of the stream.
  if (isOwnWriter(s)) {
    if (!sendHeld(s)) return false;
    if (s->behind) {
      errno = EINVAL;  // its thread writes on where it is
      return false;
    }
    off_t at = lseek(s->writeFd, static_cast<off_t>(offset), whence);
    if (at < 0) return false;
    s->sent = at;
    return true;
  }
  if (fflush(s->file) != 0) {
    s->failed = true;
    return false;
  }
  if (fseeko(s->file, static_cast<off_t>(offset), whence) != 0) return false;
  s->atCtrlZ = false;
  return true;
}

Stream* streamOpenSecondReader(const Stream* s) {
  int fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  Stream* second = new Stream;
  second->fd = fd;
  second->name = s->name;
  second->text = s->text;
  second->faultWatched = s->faultWatched;
  second->failsQuietly = true;
  second->blocks.resize(kCachedBlocks);
  return second;
}

int streamReadError(const Stream* s) { return s->readError; }

void streamClearReadError(Stream* s) { s->readError = 0; }

void closeAllStreams() {
  for (;;) {
    Stream* last;
    {
      OpenStreams& list = openStreams();
      std::lock_guard<std::mutex> lock(list.mutex);
      if (list.streams.empty()) return;
      last = list.streams.back();
    }
    streamClose(last);
  }
}
