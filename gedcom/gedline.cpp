#include "gedcom/gedline.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "gedcom/gedchars.h"
#include "platform/bytefinder.h"
#include "platform/files.h"
#include "platform/workers.h"
#include "run/settings.h"
#include "text/utf8.h"

namespace {

// The trailer line "0 TRLR" ends the data; only short lines can be it.
constexpr int kTrailerLengthLimit = 8;
constexpr char kCtrlZ = 0x1A;

// Only a short line that holds "TRLR" can be the trailer.
bool mayBeTrailer(const char* p, size_t length) {
  if (length > kTrailerLengthLimit + 1) return false;
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (memcmp(p + i, "TRLR", 4) == 0) return true;
  }
  return false;
}

// A line of `length` bytes as read (its line end counted as one byte).
bool isTrailer(const char* line, int length) {
  return length < kTrailerLengthLimit && mayBeTrailer(line, static_cast<size_t>(length)) &&
         strstr(line, "0 ") && strstr(line, "TRLR");
}

// Passes over the rest of a line of a byte file, up to and with its LF or
// lone CR.  The text stream ends lines at LF only (dropping the CR of a
// CR LF), so a CR it gives is a lone one.
void skipRestOfByteLine(Stream* s) {
  char piece[4096];
  for (;;) {
    int64_t at = streamTell(s);
    int n = streamReadLine(s, piece, sizeof piece);
    if (n == 0) return;
    if (const char* cr = static_cast<const char*>(memchr(piece, '\r', n))) {
      streamSeek(s, at + (cr - piece) + 1, SEEK_SET);
      return;
    }
    if (piece[n - 1] == '\n') return;
  }
}

// The end of the cross-reference that begins at text[at] (a "@", then
// characters other than blanks and "@", then a "@"): the offset behind its
// closing "@", or 0 when no cross-reference begins there.
size_t crossReferenceEnd(std::string_view text, size_t at) {
  size_t close = text.find('@', at + 1);
  if (close == std::string_view::npos) return 0;
  for (size_t i = at + 1; i < close; ++i) {
    if (isGedBlank(text[i])) return 0;
  }
  return close + 1;
}

// --plain: the content of a line of a byte file, buf[0, length), decoded
// in place to UTF-8 from the file's set, its cross-references kept as they
// are; returns the new length, at most size - 1 (whole characters).  A line
// cut at the buffer's size first loses a character the cut split.
size_t decodeLine(GedcomFile& file, char* buf, size_t length, bool cut, int size) {
  const Charset charset = file.text.charset;
  std::string_view raw(buf, length);
  if (cut) raw = raw.substr(0, wholeCharacterBytes(charset, raw));
  bool ascii = std::all_of(raw.begin(), raw.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return raw.size();  // every set reads ASCII as itself
  std::string& decoded = file.decoded;
  decoded.clear();
  size_t from = 0;  // start of the text not yet decoded
  for (size_t at = raw.find('@'); at != std::string_view::npos; at = raw.find('@', at + 1)) {
    size_t end = crossReferenceEnd(raw, at);
    if (end == 0) continue;
    appendUtf8(charset, raw.substr(from, at - from), decoded);
    decoded.append(raw.substr(at, end - at));
    from = end;
    at = end - 1;
  }
  appendUtf8(charset, raw.substr(from), decoded);
  size_t room = static_cast<size_t>(size) - 1;
  size_t kept = decoded.size() <= room ? decoded.size() : utf8FitBytes(decoded, room);
  memcpy(buf, decoded.data(), kept);
  return kept;
}

// One line of a byte file, as readGedLine describes it; returns its length
// as read.  The text stream reads up to a LF; a lone CR before it ends the
// line there, and the stream is put back behind that CR (no byte before a
// lone CR is translated, so its place in buf is its raw offset).
int readByteLine(GedcomFile& file, int64_t start, char* buf, int size) {
  Stream* s = file.stream;
  int length = streamReadLine(s, buf, size);
  if (length == 0) return 0;
  size_t content = static_cast<size_t>(length);
  bool cut = false;
  if (char* cr = static_cast<char*>(memchr(buf, '\r', length))) {
    content = static_cast<size_t>(cr - buf);
    length = static_cast<int>(content) + 1;
    streamSeek(s, start + length, SEEK_SET);
  } else if (buf[length - 1] == '\n') {
    content = static_cast<size_t>(length) - 1;
  } else if (length == size - 1) {
    cut = true;
    skipRestOfByteLine(s);  // an overlong line: keep its start, drop the rest
  }
  if (file.text.decodesLines) {
    content = decodeLine(file, buf, content, cut, size);
  } else if (cut && textIsUtf8) {
    content = utf8FitBytes(std::string_view(buf, content), content);
  }
  buf[content] = '\0';
  return length;
}

// One line of a UTF-16 file, decoded into UTF-8 with the rules of a byte
// file applied to the decoded text: the same lines, cuts and trailer as
// the file's UTF-8 conversion gives.  The units are read through a small
// window; the stream is put back behind the line's end.
int readUtf16Line(GedcomFile& file, int64_t at, char* buf, int size) {
  Stream* s = file.stream;
  const Utf16Order order =
      file.text.form == GedcomForm::kUtf16Little ? Utf16Order::kLittle : Utf16Order::kBig;
  const size_t room = static_cast<size_t>(size) - 1;
  unsigned char window[512];
  size_t held = 0;
  size_t used = 0;
  std::string line;  // the decoded line, kept to room + 4 bytes at most
  size_t decoded = 0;  // its whole length in UTF-8
  bool ended = false;
  bool any = false;
  for (;;) {
    if (held - used < 4) {
      memmove(window, window + used, held - used);
      held -= used;
      at += static_cast<int64_t>(used);
      used = 0;
      held += streamRead(s, window + held, sizeof window - held);
    }
    uint32_t cp;
    size_t took = decodeUtf16(window + used, held - used, order, cp);
    if (took == 0 || cp == static_cast<uint32_t>(kCtrlZ)) break;  // the data ends
    used += took;
    any = true;
    if (cp == '\n') {
      ended = true;
      break;
    }
    if (cp == '\r') {
      ended = true;
      if (decodeUtf16(window + used, held - used, order, cp) == 2 && cp == '\n') used += 2;
      break;
    }
    size_t before = line.size();
    if (before <= room) appendUtf8(line, cp);
    decoded += line.size() - before;
    if (before > room) decoded += 1;  // past the room: the length no longer matters
  }
  streamSeek(s, at + static_cast<int64_t>(used), SEEK_SET);
  if (!any) return 0;
  size_t asRead = std::min(decoded + (ended ? 1 : 0), room);
  size_t kept = fittingBytes(line, room);
  memcpy(buf, line.data(), kept);
  buf[kept] = '\0';
  return static_cast<int>(asRead);
}

}  // namespace

size_t fittingBytes(std::string_view text, size_t room) {
  if (text.size() <= room) return text.size();
  return textIsUtf8 ? utf8FitBytes(text, room) : room;
}

int readGedLine(GedcomFile& file, char* buf, int size) {
  Stream* s = file.stream;
  int64_t start = streamTell(s);
  if (start < file.text.bomBytes) {
    streamSeek(s, file.text.bomBytes, SEEK_SET);
    start = file.text.bomBytes;
  }
  file.lastLineOffset = start;
  int length = file.text.form == GedcomForm::kBytes ? readByteLine(file, start, buf, size)
                                                     : readUtf16Line(file, start, buf, size);
  if (length == 0 || isTrailer(buf, length)) return 0;
  return 1;
}

int parseAnyLevel(const char*& cursor, bool advance) {
  const char* p = skipGedBlanks(cursor);
  if (!isGedDigit(*p)) return -1;
  const char* digits = p;
  int level = 0;
  for (; isGedDigit(*p); ++p) {
    level = level * 10 + (*p - '0');
    if (level > kMaxLevel) level = kMaxLevel;
  }
  if (level == 0) {
    const char* first = strchr(digits, '@');
    if (!first || !strchr(first + 1, '@')) return -1;
  }
  if (advance) cursor = skipGedBlanks(p);
  return level;
}

const char* gedValue(const char* line) {
  const char* p = skipGedBlanks(line);
  while (isGedDigit(*p)) ++p;
  p = skipGedBlanks(p);
  while (isGedLetterOrDigit(*p)) ++p;
  return skipGedBlanks(p);
}

int nextRecordHead(GedcomFile& file, char* buf) {
  while (readGedLine(file, buf, kRecordHeadLineSize)) {
    const char* cursor = buf;
    if (parseLevel(cursor, false) == 0) return 1;
  }
  return 0;
}

namespace {

// The text rules of one raw line [p, p + length) (length counts its line
// end, a LF or a lone CR, when it has one): the line as readGedLine gives
// it with a buffer of kRecordHeadLineSize bytes, into line; false when it
// is the trailer.  A CR LF counts as one byte, like the LF alone.  A longer
// line keeps its first kRecordHeadLineSize - 1 bytes (whole characters in
// UTF-8 text), and is then too long to be the trailer.
// kept is then the number of bytes put into line before its zero byte.
bool translateLine(const char* p, size_t length, bool hasEnd, char* line, size_t& kept) {
  size_t content = hasEnd ? length - 1 : length;
  if (hasEnd && p[content] == '\n' && content > 0 && p[content - 1] == '\r') --content;
  kept = fittingBytes(std::string_view(p, content), kRecordHeadLineSize - 1);
  memcpy(line, p, kept);
  line[kept] = '\0';
  size_t asRead = std::min<size_t>(content + (hasEnd ? 1 : 0), kRecordHeadLineSize - 1);
  return !isTrailer(line, static_cast<int>(asRead));
}

// The first bytes of the lines that can matter to the scan: a record head
// begins with "0" or a blank other than a line end, and a trailer line in
// the middle of the data is "0 TRLR" or "TRLR0 " (fewer than 8 bytes that
// hold both words).  The last line, which may lack its line end and so be
// one byte longer, is looked at whatever it begins with.  The line finder
// is asked for the lines that begin with "0" or a byte below it, or "T",
// and the scan keeps those that begin with one of these.
constexpr const char kHeadOrTrailerFirsts[] = "0 \t\v\fT";
constexpr unsigned char kHighestFirst = '0';
constexpr char kLetterFirst = 'T';

// Whether c is one of kHeadOrTrailerFirsts.
bool mayBeginHeadOrTrailer(char c) {
  return c == '0' || c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == 'T';
}

// The end of the line that begins at p: its LF, or a lone CR (the CR of a
// CR LF belongs to the line, and translateLine drops it); nullptr when
// limit comes first.  A CR right before limit counts as a line end: the
// line is then the same whether a LF follows or not.
const char* lineEndFrom(const char* p, const char* limit) {
  size_t n = findFirstOf3(p, static_cast<size_t>(limit - p), '\n', '\r', '\r');
  if (n == static_cast<size_t>(limit - p)) return nullptr;
  const char* end = p + n;
  return *end == '\r' && end + 1 < limit && end[1] == '\n' ? end + 1 : end;
}

// The file is scanned in pieces of kScanPieceSize bytes.  A line belongs to
// the piece it begins in; a line begins at the start of the data and after
// every LF and CR (the LF of a CR LF begins an empty line, which is neither
// a head nor the trailer).  A piece is read with the kScanOverlap bytes
// after it, enough to finish any head line of its own or to see that it
// is overlong (only its first kRecordHeadLineSize - 1 bytes count, and the
// rest begins no line).  So each piece is scanned on its own, by any
// thread, and the heads are handed on in file order.
constexpr size_t kScanPieceSize = 1 << 20;
constexpr size_t kScanOverlap = kRecordHeadLineSize + 1;

struct ScanPiece {
  // The byte before the piece (for any piece but the first: it tells
  // whether a line begins at the piece's start), the piece, then up to
  // kScanOverlap bytes after it.
  // Never cleared: only the bytes read count.
  std::unique_ptr<char[]> buffer;
  size_t capacity = 0;          // of buffer
  const char* bytes = nullptr;  // the piece's first byte, in buffer
  int64_t start = 0;        // file offset of bytes[0]
  size_t length = 0;        // the piece's own bytes
  size_t held = 0;          // bytes read from bytes[0] on
  int readError = 0;        // errno of a read that failed
  bool beginsLine = false;  // a line begins at bytes[0]
  bool fileEnds = false;    // the file ends at held
  // What the scan found: the heads, taken apart, in file order, their
  // lines (each with its zero byte) in lines, which is made large enough
  // for all of them first, so that they do not move; and whether the data
  // ends in the piece (the file, a Ctrl-Z or the trailer), so that no head
  // follows.
  std::vector<RecordHead> heads;
  std::string lines;
  bool dataEnds = false;
};

// Whether text holds word anywhere (strstr, for short texts, without its
// set-up cost).
bool holdsWord(const char* text, const char* word) {
  size_t rest = strlen(word + 1);
  for (const char* p = text; (p = strchr(p, word[0])) != nullptr; ++p) {
    if (strncmp(p + 1, word + 1, rest) == 0) return true;
  }
  return false;
}

// The line (of length bytes, up to its first zero byte) taken apart when
// it is a record head, as parseLevel tells one (blanks, digits of level 0,
// then two "@"): into head, its offset left alone; false for other lines.
// The kind is found from the words after the second "@"; the common ends
// " INDI" and " FAM" are told at once.
bool takeApart(const char* line, size_t length, RecordHead& head) {
  const char* end = line + length;
  const char* p = skipGedBlanks(line);
  if (!isGedDigit(*p)) return false;
  for (; isGedDigit(*p); ++p) {
    if (*p != '0') return false;
  }
  const char* first = static_cast<const char*>(memchr(p, '@', static_cast<size_t>(end - p)));
  if (!first) return false;
  const char* second =
      static_cast<const char*>(memchr(first + 1, '@', static_cast<size_t>(end - first - 1)));
  if (!second) return false;
  head.line = line;
  head.xref = first + 1;
  head.xrefLength = static_cast<size_t>(second - first - 1);
  const std::string_view rest(second + 1, static_cast<size_t>(end - second - 1));
  if (rest == " INDI" || rest == " FAM") {
    head.individual = rest == " INDI";
    head.family = !head.individual;
  } else {
    head.individual = holdsWord(second + 1, "INDI");
    head.family = holdsWord(second + 1, "FAM");
  }
  return true;
}

// The head line most files are made of, "0 @XREF@ INDI" or "0 @XREF@ FAM"
// and its line end, taken at p (limit: where the line must have ended, as
// for lineEndFrom) without the steps of the general rules, which give the
// same for it: no copy before the line is known, no search for its end.
// False for any other line, which those rules then take.
bool takeCommonHead(const char* p, const char* limit, int64_t offset, ScanPiece& piece) {
  if (limit - p < 8 || p[0] != '0' || p[1] != ' ' || p[2] != '@') return false;
  const char* second = p + 3;
  while (second < limit && *second != '@' && *second != '\n' && *second != '\r' &&
         *second != '\0') {
    ++second;
  }
  if (limit - second < 6 || *second != '@') return false;
  const bool individual = memcmp(second + 1, " INDI", 5) == 0;
  if (!individual && memcmp(second + 1, " FAM", 4) != 0) return false;
  const char* end = second + (individual ? 6 : 5);  // its line end, if it has one here
  if (end >= limit || (*end != '\n' && *end != '\r')) return false;
  const char* line = piece.lines.data() + piece.lines.size();
  piece.heads.push_back({line, offset, line + 3, static_cast<size_t>(second - p - 3), individual,
                         !individual, {0, 0}});
  piece.lines.append(p, static_cast<size_t>(end - p));
  piece.lines.push_back('\0');
  return true;
}

void findHeads(ScanPiece& piece) {
  piece.heads.clear();
  piece.lines.clear();
  // A line kept takes no more bytes than it has in the piece (its line end
  // or the piece's end makes room for its zero byte).
  piece.lines.reserve(piece.held + 1);
  const char* base = piece.bytes;
  const char* z = static_cast<const char*>(memchr(base, kCtrlZ, piece.held));
  const char* dataEnd = z ? z : base + piece.held;
  const bool endSeen = z || piece.fileEnds;  // dataEnd is where the data ends
  const char* own = std::min(base + piece.length, dataEnd);
  piece.dataEnds = endSeen && dataEnd <= base + piece.length;
  char line[kRecordHeadLineSize];
  // false at the trailer
  auto take = [&](const char* p, size_t length, bool hasEnd) {
    size_t kept = 0;
    if (!translateLine(p, length, hasEnd, line, kept)) return false;
    kept = strlen(line);  // the line ends at a zero byte it holds
    RecordHead head;
    if (takeApart(line, kept, head)) {
      const char* at = piece.lines.data() + piece.lines.size();
      head.offset = piece.start + (p - base);
      head.xref = at + (head.xref - line);
      head.line = at;
      head.digest[0] = head.digest[1] = 0;
      piece.heads.push_back(head);
      piece.lines.append(line, kept + 1);
    }
    return true;
  };
  LineStartFinder starts;
  startFindingLineStarts(starts, base, own, piece.beginsLine, kHighestFirst, kLetterFirst);
  while (const char* p = nextLineStart(starts)) {
    if (!mayBeginHeadOrTrailer(*p)) continue;
    size_t room = std::min(static_cast<size_t>(dataEnd - p), size_t{kRecordHeadLineSize});
    if (takeCommonHead(p, p + room, piece.start + (p - base), piece)) continue;
    bool ended = true;
    if (const char* end = lineEndFrom(p, p + room)) {
      ended = take(p, static_cast<size_t>(end - p) + 1, true);
    } else {
      // The data's last line, without a line end, or an overlong line.
      ended = take(p, room, false);
    }
    if (!ended) {
      piece.dataEnds = true;
      return;
    }
  }
  if (!endSeen) return;
  // The data's last line may be the trailer whatever it begins with.
  const char* last = dataEnd;
  while (last > base && last[-1] != '\n' && last[-1] != '\r') --last;
  if ((last > base || piece.beginsLine) && last < own && dataEnd - last < kRecordHeadLineSize &&
      !strchr(kHeadOrTrailerFirsts, *last) && !take(last, dataEnd - last, false)) {
    piece.dataEnds = true;
  }
}

// The heads found and digested.
void scanPiece(ScanPiece& piece, RecordHeadDigest digest) {
  findHeads(piece);
  // The lines did not move: the first head's is still the first.
  assert(piece.heads.empty() || piece.heads.front().line == piece.lines.data());
  if (!digest) return;
  for (RecordHead& head : piece.heads) digest(head);
}

// A piece's buffer is grown only when the file fills it: a small file is
// read into as many bytes as it had when the scan began and one more, at
// most kFirstPieceRead; the first read of a larger one (or of a file that
// grew) is followed by one for the rest of the piece (once; the buffer
// stays).
constexpr size_t kFirstPieceRead = 64 * 1024;

// Makes the buffer hold at least size bytes, keeping its first kept ones.
void growBuffer(ScanPiece& piece, size_t size, size_t kept) {
  if (size <= piece.capacity) return;
  auto grown = std::make_unique_for_overwrite<char[]>(size);
  if (kept > 0) memcpy(grown.get(), piece.buffer.get(), kept);
  piece.buffer = std::move(grown);
  piece.capacity = size;
}

// Reads the piece that begins at start; a line begins there when the byte
// before it ends one (read here too).  fileSize is the file's size when
// the scan began.  On the stream owner's thread a failed read ends the
// run at once.
void readPiece(Stream* s, int64_t start, int64_t dataStart, int64_t fileSize, bool ownThread,
               ScanPiece& piece) {
  piece.start = start;
  const size_t before = start == dataStart ? 0 : 1;
  size_t n = before + kScanPieceSize + kScanOverlap;
  int64_t at = start - static_cast<int64_t>(before);
  piece.readError = 0;
  auto readAt = [&](size_t from, size_t count) {
    char* into = piece.buffer.get() + from;
    int64_t offset = at + static_cast<int64_t>(from);
    return ownThread ? streamReadAt(s, into, count, offset)
                     : streamReadAtFromAnyThread(s, into, count, offset, piece.readError);
  };
  // One byte past the end seen: a read that fills it finds the file grown.
  const size_t expected = static_cast<size_t>(std::max<int64_t>(fileSize - at, 0)) + 1;
  size_t firstRead = std::min(n, std::max(std::min(kFirstPieceRead, expected), piece.capacity));
  growBuffer(piece, firstRead, 0);
  size_t got = readAt(0, firstRead);
  if (got == firstRead && firstRead < n && piece.readError == 0) {
    growBuffer(piece, n, got);
    got += readAt(got, n - got);
  }
  piece.beginsLine =
      before == 0 || (got > 0 && (piece.buffer[0] == '\n' || piece.buffer[0] == '\r'));
  got -= std::min(got, before);
  piece.bytes = piece.buffer.get() + before;
  piece.held = got;
  piece.length = std::min(got, kScanPieceSize);
  piece.fileEnds = got < kScanPieceSize + kScanOverlap;
}

// The threads that read and scan pieces besides the calling one, and the
// pieces in flight.
constexpr unsigned kMaxScanThreads = 6;
constexpr int64_t kBytesPerScanThread = int64_t{16} << 20;
// Two pieces more than threads: one being handed on, one read ahead.
constexpr size_t kSparePieces = 2;
// The calling thread hands a piece's heads on in about a third of the
// time a thread takes to read and scan the piece.  With fewer threads than
// that, they hold the scan up, and the calling thread scans pieces too
// while it waits; with more, the handing on does, and a piece the calling
// thread took would delay it.
constexpr unsigned kThreadsThatKeepUp = 3;

// Pieces are read and scanned by the threads in any order and handed on by
// the calling thread in file order; nothing a thread finds depends on
// which thread it is.  With few threads, the calling thread scans pieces
// too while the one it is to hand on next is not ready.  A failed read is
// reported by the calling thread when it reaches that piece, as where the
// file is read in order.
struct ScanPool {
  Stream* stream = nullptr;
  RecordHeadDigest digest = nullptr;
  int64_t dataStart = 0;
  int64_t fileSize = 0;  // when the scan began
  std::vector<ScanPiece> pieces;  // piece n in pieces[n % size]
  std::vector<size_t> done;       // per slot: the number + 1 of the piece scanned there
  bool callerScans = false;       // the calling thread scans while it waits
  size_t nextToScan = 0;          // the number of the next piece to scan
  size_t limit = 0;               // pieces below this number may be scanned
  bool stopping = false;
  std::mutex mutex;
  std::condition_variable mayScan;     // limit grew, or stopping
  std::condition_variable scannedOne;  // a piece was scanned
  WorkerGroup threads;

  ScanPool() = default;
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;
  // Stops and joins the threads, also when the scan ends early (a read
  // error reported on the calling thread).
  ~ScanPool() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    mayScan.notify_all();
    threads.join();
  }
};

void readAndScan(ScanPool& pool, size_t n) {
  ScanPiece& piece = pool.pieces[n % pool.pieces.size()];
  readPiece(pool.stream, pool.dataStart + static_cast<int64_t>(n * kScanPieceSize),
            pool.dataStart, pool.fileSize, false, piece);
  if (piece.readError == 0) scanPiece(piece, pool.digest);
}

// Takes the next piece that may be scanned and scans it, the lock (held
// on entry and return) released meanwhile.
void scanNext(ScanPool& pool, std::unique_lock<std::mutex>& lock) {
  size_t n = pool.nextToScan++;
  lock.unlock();
  readAndScan(pool, n);
  lock.lock();
  pool.done[n % pool.pieces.size()] = n + 1;
  pool.scannedOne.notify_all();
}

void scanThread(ScanPool& pool) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.mayScan.wait(lock, [&] { return pool.stopping || pool.nextToScan < pool.limit; });
    if (pool.stopping) return;
    scanNext(pool, lock);
  }
}

// The samples of estimateRecordHeads: a file this large or larger is
// sampled at kSamples places, kSampleBytes at each.
constexpr int64_t kSampledFileSize = int64_t{8} << 20;
constexpr int kSamples = 32;
constexpr size_t kSampleBytes = 64 * 1024;

}  // namespace

int64_t estimateRecordHeads(const GedcomFile& file) {
  Stream* s = file.stream;
  FileStatus status;
  if (file.text.form != GedcomForm::kBytes || !fileStatus(streamName(s), status) ||
      status.size < kSampledFileSize) {
    return 0;
  }
  std::vector<char> sample(kSampleBytes);
  int64_t heads = 0;
  int64_t sampled = 0;
  for (int i = 0; i < kSamples; ++i) {
    int error = 0;
    size_t got = streamReadAtFromAnyThread(s, sample.data(), sample.size(),
                                           status.size / kSamples * i, error);
    // The lines that begin with "0" from the first whole one on.
    LineStartFinder starts;
    startFindingLineStarts(starts, sample.data(), sample.data() + got, false, '0', '0');
    while (const char* p = nextLineStart(starts)) heads += *p == '0';
    sampled += static_cast<int64_t>(got);
  }
  return sampled == 0 ? 0
                      : static_cast<int64_t>(static_cast<double>(heads) *
                                             static_cast<double>(status.size) /
                                             static_cast<double>(sampled));
}

void scanRecordHeads(GedcomFile& file, RecordHeadFound onHead, void* context, int scanThreads) {
  struct Line {
    RecordHeadFound onHead;
    void* context;
  } line{onHead, context};
  scanRecordHeadsTaken(
      file,
      [](const RecordHead* heads, size_t count, void* c) {
        const Line& line = *static_cast<Line*>(c);
        for (size_t i = 0; i < count; ++i) {
          line.onHead(heads[i].line, heads[i].offset, line.context);
        }
      },
      &line, nullptr, scanThreads);
}

void scanRecordHeadsTaken(GedcomFile& file, RecordHeadsTaken onHeads, void* context,
                          RecordHeadDigest digest, int scanThreads) {
  Stream* s = file.stream;
  if (file.text.form != GedcomForm::kBytes) {
    // Decoded line by line: UTF-16 files are rare and small.
    char line[kRecordHeadLineSize];
    streamSeek(s, 0, SEEK_SET);
    while (nextRecordHead(file, line)) {
      RecordHead head{};
      [[maybe_unused]] bool isHead = takeApart(line, strlen(line), head);
      assert(isHead);  // nextRecordHead gives only heads
      head.offset = file.lastLineOffset;
      if (digest) digest(head);
      onHeads(&head, 1, context);
    }
    return;
  }
  // A thread for every kBytesPerScanThread of the file, as many as the
  // process may use processors besides this one (counted only for a file
  // large enough to share).
  FileStatus status;
  int64_t size = fileStatus(streamName(s), status) ? status.size : 0;
  unsigned threads = static_cast<unsigned>(std::min<int64_t>(size / kBytesPerScanThread + 1,
                                                             kMaxScanThreads + 1));
  if (threads > 1) threads = std::min(threads, usableCpus());
  threads = threads > 1 ? threads - 1 : 0;
  if (scanThreads >= 0) threads = static_cast<unsigned>(scanThreads);
  ScanPool pool;
  pool.stream = s;
  pool.digest = digest;
  pool.dataStart = file.text.bomBytes;
  pool.fileSize = size;
  if (threads > 0) {
    pool.pieces.resize(threads + kSparePieces);
    pool.done.assign(pool.pieces.size(), 0);
    pool.callerScans = threads < kThreadsThatKeepUp;
    startWorkers(pool.threads, threads, [&pool](unsigned) { scanThread(pool); });
  }
  if (pool.threads.empty()) pool.pieces.resize(1);
  for (size_t n = 0;; ++n) {
    ScanPiece& piece = pool.pieces[n % pool.pieces.size()];
    if (pool.threads.empty()) {
      readPiece(s, pool.dataStart + static_cast<int64_t>(n * kScanPieceSize), pool.dataStart,
                pool.fileSize, true, piece);
      scanPiece(piece, digest);
    } else {
      std::unique_lock<std::mutex> lock(pool.mutex);
      // The slots of the pieces handed on are free again.
      pool.limit = n + pool.pieces.size();
      pool.mayScan.notify_all();
      while (pool.done[n % pool.pieces.size()] != n + 1) {
        if (pool.callerScans && pool.nextToScan < pool.limit) {
          scanNext(pool, lock);
        } else {
          pool.scannedOne.wait(lock);
        }
      }
    }
    if (piece.readError != 0) streamReadFailed(s, piece.readError);
    if (!piece.heads.empty()) onHeads(piece.heads.data(), piece.heads.size(), context);
    if (piece.dataEnds || piece.length < kScanPieceSize) break;
  }
}

namespace {

// The form a file's first bytes announce: a UTF-16 byte order mark in
// either byte order, or the UTF-8 one.
GedcomText formOfStart(const unsigned char* first, size_t n) {
  if (n >= 2 && first[0] == 0xFF && first[1] == 0xFE) return {GedcomForm::kUtf16Little, 2};
  if (n >= 2 && first[0] == 0xFE && first[1] == 0xFF) return {GedcomForm::kUtf16Big, 2};
  if (n >= 3 && first[0] == 0xEF && first[1] == 0xBB && first[2] == 0xBF) {
    return {GedcomForm::kBytes, 3};
  }
  return {GedcomForm::kBytes, 0};
}

bool equalsNoCase(const char* text, const char* word) {
  for (; *word; ++text, ++word) {
    if (toupper(static_cast<unsigned char>(*text)) != *word) return false;
  }
  return *text == '\0';
}

// The HEAD record is read only this far for its character set.
constexpr int kHeaderLinesRead = 1000;

// Whether the header says the text is UTF-8: "1 CHAR UTF-8" or "UTF8" (any
// case, trailing blanks aside), or "2 VERS 7..." under "1 GEDC".  The
// header is the file's first line and the lines up to the next line of
// level 0.
bool headerSaysUtf8(GedcomFile& file) {
  char line[kRecordLineSize];
  bool underGedc = false;
  for (int n = 0; n < kHeaderLinesRead && readGedLine(file, line, sizeof line); ++n) {
    const char* p = skipGedBlanks(line);
    int level = 0;
    for (; isGedDigit(*p); ++p) level = std::min(level * 10 + (*p - '0'), kMaxLevel);
    if (p == skipGedBlanks(line)) continue;  // no level
    if (level == 0) {
      if (n > 0) break;
      continue;
    }
    const char* tag = skipGedBlanks(p);
    size_t tagLength = 0;
    while (isGedLetterOrDigit(tag[tagLength])) ++tagLength;
    std::string word(tag, tagLength);
    std::string value = gedValue(line);
    while (!value.empty() && isGedBlank(value.back())) value.pop_back();
    if (level == 1) {
      underGedc = word == "GEDC";
      if (word == "CHAR" && (equalsNoCase(value.c_str(), "UTF-8") ||
                             equalsNoCase(value.c_str(), "UTF8"))) {
        return true;
      }
    } else if (level == 2 && underGedc && word == "VERS" && value[0] == '7') {
      return true;
    }
  }
  return false;
}

// The part of a file's start its character set is found in.
constexpr size_t kCharsetProbeBytes = 64 * 1024;
constexpr size_t kUtf8CheckBlockSize = 1 << 20;

// Whether the bytes of s from offset `from` to the end of the data (the
// file's end or a Ctrl-Z) are all valid UTF-8.  Read in blocks; the bytes
// of a character cut by a block's end are checked with the next block.
bool restIsUtf8(Stream* s, int64_t from) {
  streamSeek(s, from, SEEK_SET);
  std::vector<char> block(kUtf8CheckBlockSize);
  size_t held = 0;
  for (;;) {
    size_t got = streamRead(s, block.data() + held, block.size() - held);
    size_t end = held + got;
    const char* z = static_cast<const char*>(memchr(block.data() + held, kCtrlZ, got));
    if (z) end = static_cast<size_t>(z - block.data());
    std::string_view bytes(block.data(), end);
    if (got == 0 || z) return isValidUtf8(bytes, true);
    size_t whole = utf8FitBytes(bytes, end);
    if (!isValidUtf8(bytes.substr(0, whole))) return false;
    held = end - whole;
    memmove(block.data(), block.data() + whole, held);
  }
}

}  // namespace

Charset gedcomFileCharset(Stream* s) {
  std::string start(kCharsetProbeBytes, '\0');
  streamSeek(s, 0, SEEK_SET);
  start.resize(streamRead(s, start.data(), start.size()));
  DetectedCharset detected = detectCharset(start);
  if (detected.byContent && detected.charset == Charset::Utf8 && start.size() == kCharsetProbeBytes &&
      !restIsUtf8(s, static_cast<int64_t>(detected.bomLength))) {
    return Charset::Windows1252;
  }
  return detected.charset;
}

// The form is found through a stream of its own; a fresh stream has read
// nothing yet.
bool openGedcom(const std::string& path, bool plain, GedcomFile& file, bool freshStream) {
  closeGedcom(file);
  file = GedcomFile{};
  GedcomFile probe;
  probe.stream = streamOpenFile(path, "r");
  if (!probe.stream) return false;
  unsigned char first[3];
  size_t n = streamRead(probe.stream, first, sizeof first);
  probe.text = formOfStart(first, n);
  if (plain && probe.text.form == GedcomForm::kBytes) {
    probe.text.charset = gedcomFileCharset(probe.stream);
    probe.text.decodesLines = true;
  }
  streamSeek(probe.stream, 0, SEEK_SET);
  textIsUtf8 = false;
  textIsUtf8 = plain || probe.text.form != GedcomForm::kBytes ||
               probe.text.bomBytes > 0 || headerSaysUtf8(probe);
  file.text = probe.text;
  if (!freshStream) {
    streamSeek(probe.stream, 0, SEEK_SET);
    file.stream = probe.stream;
    return true;
  }
  closeGedcom(probe);
  file.stream = streamOpenFile(path, "r");
  return file.stream != nullptr;
}

bool openSecondReader(const GedcomFile& file, GedcomFile& reader) {
  reader = GedcomFile{};
  reader.text = file.text;
  reader.stream = streamOpenSecondReader(file.stream);
  return reader.stream != nullptr;
}

void closeGedcom(GedcomFile& file) {
  if (file.stream) streamClose(file.stream);
  file.stream = nullptr;
}

namespace {

// The first LF, CR or Ctrl-Z among the n bytes at p, or n: findFirstOf3
// made for the short lines of a record, without a call, where at least
// reach bytes from p may be loaded (reach >= n).
inline size_t lineEndAt(const char* p, size_t n, size_t reach) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i lineFeeds = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  const __m128i ctrlZs = _mm_set1_epi8(kCtrlZ);
  for (; i < n && i + 16 <= reach; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, returns)),
        _mm_cmpeq_epi8(bytes, ctrlZs));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return std::min(n, i + static_cast<size_t>(__builtin_ctz(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\n' || p[i] == '\r' || p[i] == kCtrlZ) return i;
  }
  return n;
}

// A stretch is this large; a line is read once the stretch holds the
// kRecordLineSize bytes from its start (or the file's end): enough to
// tell its end, a CR LF at the reach of the line buffer included.
constexpr size_t kHeldStretch = size_t{256} << 10;

// Makes the stretch hold the need bytes from at, or all the file has from
// there; false when the read failed (the stretch is then empty, at the
// file's end for the reads that follow until the next seek).
bool holdFrom(HeldLines& lines, int64_t at, size_t need) {
  const int64_t end = lines.start + static_cast<int64_t>(lines.size);
  if (at >= lines.start && (at + static_cast<int64_t>(need) <= end || (lines.toEnd && at <= end))) {
    return true;
  }
  if (lines.error != 0) return false;
  if (!lines.bytes) lines.bytes = std::make_unique_for_overwrite<char[]>(kHeldStretch);
  int error = 0;
  size_t got =
      streamReadAtFromAnyThread(lines.file.stream, lines.bytes.get(), kHeldStretch, at, error);
  lines.start = at;
  lines.size = error != 0 ? 0 : got;
  lines.toEnd = error != 0 || got < kHeldStretch;
  lines.error = error;
  return error == 0;
}

// Where the line after a cut one begins: behind the first LF or lone CR
// from `from` on (a CR LF's LF), at a Ctrl-Z (the data ends there) or at
// the file's end.
int64_t afterRestOfLine(HeldLines& lines, int64_t from) {
  for (;;) {
    if (!holdFrom(lines, from, 2)) return from;
    const size_t avail = static_cast<size_t>(lines.start + static_cast<int64_t>(lines.size) - from);
    const char* p = lines.bytes.get() + (from - lines.start);
    const size_t k = lineEndAt(p, avail, avail);
    if (k == avail) {
      if (lines.toEnd) return from + static_cast<int64_t>(avail);
      from += static_cast<int64_t>(avail);
      continue;
    }
    if (p[k] == '\n') return from + static_cast<int64_t>(k) + 1;
    if (p[k] == kCtrlZ) return from + static_cast<int64_t>(k);
    if (k + 1 == avail && !lines.toEnd) {  // whether a LF follows the CR is in the next stretch
      from += static_cast<int64_t>(k);
      continue;
    }
    return from + static_cast<int64_t>(k) + 1 + (k + 1 < avail && p[k + 1] == '\n' ? 1 : 0);
  }
}

}  // namespace

bool openHeldLines(const GedcomFile& file, HeldLines& lines) {
  closeHeldLines(lines);
  if (!openSecondReader(file, lines.file)) return false;
  lines.held = file.text.form == GedcomForm::kBytes && !file.text.decodesLines;
  return true;
}

void closeHeldLines(HeldLines& lines) {
  closeGedcom(lines.file);
  lines = HeldLines{};
}

bool seekHeldLines(HeldLines& lines, int64_t offset) {
  lines.error = 0;
  streamClearReadError(lines.file.stream);
  if (!lines.held) return streamSeek(lines.file.stream, offset, SEEK_SET);
  if (offset < 0) return false;  // as the stream refuses it
  lines.next = offset;
  return true;
}

// The rules of readByteLine and the stream's text mode, on the raw bytes:
// the line ends at its first LF, CR or Ctrl-Z within size - 1 bytes; a CR
// LF is one byte of the line as read, a lone CR ends the line too, a
// Ctrl-Z ends the data behind the line's bytes.  A line without an end
// within size - 1 bytes is cut there and the rest of it passed over.
int readHeldLine(HeldLines& lines, char* buf, int size, int deepest) {
  if (!lines.held) return readGedLine(lines.file, buf, size);
  const size_t limit = static_cast<size_t>(size) - 1;
  const char passedAbove = static_cast<char>('0' + std::min(deepest, 9));
  int64_t at = 0;
  const char* p = nullptr;
  size_t avail = 0;
  for (;;) {
    at = std::max<int64_t>(lines.next, lines.file.text.bomBytes);
    if (!holdFrom(lines, at, limit + 1)) return 0;
    p = lines.bytes.get() + (at - lines.start);
    avail = static_cast<size_t>(lines.start + static_cast<int64_t>(lines.size) - at);
    if (avail < 2 || p[0] <= passedAbove || p[0] > '9' || p[1] != ' ') break;
    lines.next = afterRestOfLine(lines, at);
  }
  lines.file.lastLineOffset = at;
  const size_t look = std::min(avail, limit);
  const size_t k = lineEndAt(p, look, avail);
  size_t content = k;
  size_t asRead = k + 1;
  bool cut = false;
  if (k < look && p[k] == '\n') {
    lines.next = at + static_cast<int64_t>(k) + 1;
  } else if (k < look && p[k] == '\r') {
    lines.next = at + static_cast<int64_t>(k) + 1 + (k + 1 < avail && p[k + 1] == '\n' ? 1 : 0);
  } else if (k < look || look < limit) {  // a Ctrl-Z, or the end of the file
    if (k == 0) return 0;
    asRead = k;
    lines.next = at + static_cast<int64_t>(k);
  } else {
    asRead = limit;
    cut = true;
  }
  memcpy(buf, p, content);
  if (cut) {
    lines.next = afterRestOfLine(lines, at + static_cast<int64_t>(limit));
    if (textIsUtf8) content = utf8FitBytes(std::string_view(buf, content), content);
  }
  buf[content] = '\0';
  return isTrailer(buf, static_cast<int>(asRead)) ? 0 : 1;
}

int heldLinesError(const HeldLines& lines) {
  return lines.held ? lines.error : streamReadError(lines.file.stream);
}
