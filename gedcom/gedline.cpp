#include "gedcom/gedline.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "gedcom/gedchars.h"
#include "platform/bytefinder.h"
#include "run/settings.h"
#include "text/utf8.h"

int64_t lastLineOffset = 0;
GedcomText gedcomText;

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

// The bytes of a line kept when only `room` of its `length` bytes fit: in
// UTF-8 text the whole characters among them.
size_t keptBytes(const char* line, size_t length, size_t room) {
  if (length <= room) return length;
  return textIsUtf8 ? utf8FitBytes(std::string_view(line, length), room) : room;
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

// One line of a byte file, as readGedLine describes it; returns its length
// as read.  The text stream reads up to a LF; a lone CR before it ends the
// line there, and the stream is put back behind that CR (no byte before a
// lone CR is translated, so its place in buf is its raw offset).
int readByteLine(Stream* s, int64_t start, char* buf, int size) {
  int length = streamReadLine(s, buf, size);
  if (length == 0) return 0;
  if (char* cr = static_cast<char*>(memchr(buf, '\r', length))) {
    *cr = '\0';
    length = static_cast<int>(cr - buf) + 1;
    streamSeek(s, start + length, SEEK_SET);
  } else if (buf[length - 1] == '\n') {
    buf[length - 1] = '\0';
  } else if (length == size - 1) {
    if (textIsUtf8) buf[utf8FitBytes(std::string_view(buf, length), length)] = '\0';
    skipRestOfByteLine(s);  // an overlong line: keep its start, drop the rest
  }
  return length;
}

// One line of a UTF-16 file, decoded into UTF-8 with the rules of a byte
// file applied to the decoded text: the same lines, cuts and trailer as
// the file's UTF-8 conversion gives.  The units are read through a small
// window; the stream is put back behind the line's end.
int readUtf16Line(Stream* s, int64_t at, char* buf, int size) {
  const Utf16Order order =
      gedcomText.form == GedcomForm::kUtf16Little ? Utf16Order::kLittle : Utf16Order::kBig;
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
  size_t kept = keptBytes(line.data(), line.size(), room);
  memcpy(buf, line.data(), kept);
  buf[kept] = '\0';
  return static_cast<int>(asRead);
}

}  // namespace

int readGedLine(Stream* s, char* buf, int size) {
  int64_t start = streamTell(s);
  if (start < gedcomText.bomBytes) {
    streamSeek(s, gedcomText.bomBytes, SEEK_SET);
    start = gedcomText.bomBytes;
  }
  lastLineOffset = start;
  int length = gedcomText.form == GedcomForm::kBytes ? readByteLine(s, start, buf, size)
                                                      : readUtf16Line(s, start, buf, size);
  if (length == 0 || isTrailer(buf, length)) return 0;
  return 1;
}

int parseLevel(const char*& cursor, bool advance) {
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

int nextRecordHead(Stream* s, char* buf) {
  while (readGedLine(s, buf, kRecordHeadLineSize)) {
    const char* cursor = buf;
    if (parseLevel(cursor, false) == 0) return 1;
  }
  return 0;
}

namespace {

constexpr size_t kScanBlockSize = 1 << 20;

// The text rules of one raw line [p, p + length) (length counts its line
// end, a LF or a lone CR, when it has one): the line as readGedLine gives
// it with a buffer of kRecordHeadLineSize bytes, into line; false when it
// is the trailer.  A CR LF counts as one byte, like the LF alone.  A longer
// line keeps its first kRecordHeadLineSize - 1 bytes (whole characters in
// UTF-8 text), and is then too long to be the trailer.
bool translateLine(const char* p, size_t length, bool hasEnd, char* line) {
  size_t content = hasEnd ? length - 1 : length;
  if (hasEnd && p[content] == '\n' && content > 0 && p[content - 1] == '\r') --content;
  size_t kept = keptBytes(p, content, kRecordHeadLineSize - 1);
  memcpy(line, p, kept);
  line[kept] = '\0';
  size_t asRead = std::min<size_t>(content + (hasEnd ? 1 : 0), kRecordHeadLineSize - 1);
  return !isTrailer(line, static_cast<int>(asRead));
}

// Only a line that begins with "0" or a blank can be a record head.
bool mayBeHead(char first) {
  return first == '0' || (first != '\n' && first != '\r' && isGedBlank(first));
}

void reportIfHead(const char* line, int64_t offset, RecordHeadFound onHead, void* context) {
  const char* cursor = line;
  if (parseLevel(cursor, false) == 0) onHead(line, offset, context);
}

// The first bytes of the lines that can matter to the scan: a record head
// begins with "0" or a blank other than a line end, and a trailer line in
// the middle of the data is "0 TRLR" or "TRLR0 " (fewer than 8 bytes that
// hold both words).  The last line, which may lack its line end and so be
// one byte longer, is looked at whatever it begins with.
constexpr const char kHeadOrTrailerFirsts[] = "0 \t\v\fT";

// The end of the line that begins at p: its LF, or a lone CR (the CR of a
// CR LF belongs to the line, and translateLine drops it); nullptr when the
// block ends first.  A CR on the block's last byte counts as a line end:
// when a LF begins the next block, that LF ends an empty line of its own,
// which is neither a head nor the trailer, so the heads, their offsets and
// the end of the data are those of the line reader.
const char* lineEndFrom(const char* p, const char* limit) {
  size_t n = findFirstOf3(p, static_cast<size_t>(limit - p), '\n', '\r', '\r');
  if (n == static_cast<size_t>(limit - p)) return nullptr;
  const char* end = p + n;
  return *end == '\r' && end + 1 < limit && end[1] == '\n' ? end + 1 : end;
}

// Where the lines after the block's last line end begin: limit when the
// block ends with a line end, begin when it holds none.
const char* afterLastLineEnd(const char* begin, const char* limit) {
  const char* p = limit;
  while (p > begin && p[-1] != '\n' && p[-1] != '\r') --p;
  return p;
}

}  // namespace

void scanRecordHeads(Stream* s, RecordHeadFound onHead, void* context) {
  if (gedcomText.form != GedcomForm::kBytes) {
    // Decoded line by line: UTF-16 files are rare and small.
    char line[kRecordHeadLineSize];
    streamSeek(s, 0, SEEK_SET);
    while (nextRecordHead(s, line)) onHead(line, lastLineOffset, context);
    return;
  }
  std::vector<char> block(kScanBlockSize);
  char line[kRecordHeadLineSize];
  size_t held = 0;           // bytes of an unfinished line at the block's start
  int64_t heldOffset = gedcomText.bomBytes;  // file offset of block[0]
  bool skipping = false;     // passing over the rest of an overlong line
  bool dataEnds = false;     // the file, or a Ctrl-Z, ends the data
  streamSeek(s, heldOffset, SEEK_SET);
  while (!dataEnds) {
    size_t got = streamRead(s, block.data() + held, block.size() - held);
    size_t end = held + got;
    if (got == 0) dataEnds = true;
    const char* z = static_cast<const char*>(memchr(block.data() + held, kCtrlZ, got));
    if (z) {
      end = static_cast<size_t>(z - block.data());
      dataEnds = true;
    }
    const char* limit = block.data() + end;
    // Lines that begin behind the last line end are not complete yet (or
    // are the last line of the data); the rest of an overlong line begins
    // no line.
    const char* rest = afterLastLineEnd(block.data(), limit);
    if (rest > block.data()) {
      LineStartFinder starts;
      startFindingLineStarts(starts, block.data(), rest, !skipping, kHeadOrTrailerFirsts);
      while (const char* p = nextLineStart(starts)) {
        const char* lineEnd = lineEndFrom(p, rest);
        if (!lineEnd) break;  // never: the byte before rest ends a line
        if (!translateLine(p, static_cast<size_t>(lineEnd - p) + 1, true, line)) return;
        reportIfHead(line, heldOffset + (p - block.data()), onHead, context);
      }
      skipping = false;
    }
    size_t restLength = static_cast<size_t>(limit - rest);
    int64_t restOffset = heldOffset + (rest - block.data());
    if (dataEnds) {
      // The last line has no line end.
      if (restLength > 0 && !skipping) {
        if (!translateLine(rest, restLength, false, line)) return;
        reportIfHead(line, restOffset, onHead, context);
      }
      return;
    }
    if (!skipping && restLength >= kRecordHeadLineSize) {
      // An overlong line: its start is all that counts, the rest is passed
      // over up to its line end.
      if (mayBeHead(*rest)) {
        translateLine(rest, restLength, false, line);
        reportIfHead(line, restOffset, onHead, context);
      }
      skipping = true;
    }
    if (skipping) {
      heldOffset = restOffset + static_cast<int64_t>(restLength);
      held = 0;
    } else {
      memmove(block.data(), rest, restLength);
      heldOffset = restOffset;
      held = restLength;
    }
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
bool headerSaysUtf8(Stream* s) {
  char line[kRecordLineSize];
  bool underGedc = false;
  for (int n = 0; n < kHeaderLinesRead && readGedLine(s, line, sizeof line); ++n) {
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

}  // namespace

// The form is found through a stream of its own, so the stream returned
// has read nothing yet.
Stream* openGedcom(const std::string& path) {
  Stream* probe = streamOpenFile(path, "r");
  if (!probe) return nullptr;
  unsigned char first[3];
  size_t n = streamRead(probe, first, sizeof first);
  gedcomText = formOfStart(first, n);
  int64_t lineOffset = lastLineOffset;
  streamSeek(probe, 0, SEEK_SET);
  textIsUtf8 = false;
  textIsUtf8 = gedcomText.form != GedcomForm::kBytes || gedcomText.bomBytes > 0 ||
               headerSaysUtf8(probe);
  lastLineOffset = lineOffset;
  streamClose(probe);
  return streamOpenFile(path, "r");
}
