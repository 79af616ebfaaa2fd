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
size_t decodeLine(char* buf, size_t length, bool cut, int size) {
  std::string_view raw(buf, length);
  if (cut) raw = raw.substr(0, wholeCharacterBytes(gedcomText.charset, raw));
  bool ascii = std::all_of(raw.begin(), raw.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return raw.size();  // every set reads ASCII as itself
  static std::string decoded;    // reused: one allocation for all lines
  decoded.clear();
  size_t from = 0;  // start of the text not yet decoded
  for (size_t at = raw.find('@'); at != std::string_view::npos; at = raw.find('@', at + 1)) {
    size_t end = crossReferenceEnd(raw, at);
    if (end == 0) continue;
    appendUtf8(gedcomText.charset, raw.substr(from, at - from), decoded);
    decoded.append(raw.substr(at, end - at));
    from = end;
    at = end - 1;
  }
  appendUtf8(gedcomText.charset, raw.substr(from), decoded);
  size_t room = static_cast<size_t>(size) - 1;
  size_t kept = decoded.size() <= room ? decoded.size() : utf8FitBytes(decoded, room);
  memcpy(buf, decoded.data(), kept);
  return kept;
}

// One line of a byte file, as readGedLine describes it; returns its length
// as read.  The text stream reads up to a LF; a lone CR before it ends the
// line there, and the stream is put back behind that CR (no byte before a
// lone CR is translated, so its place in buf is its raw offset).
int readByteLine(Stream* s, int64_t start, char* buf, int size) {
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
  if (gedcomText.decodesLines) {
    content = decodeLine(buf, content, cut, size);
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

// The line ends of a block: every LF, and every CR that is not followed by
// a LF (the CR of a CR LF belongs to the line, and translateLine drops it).
// A CR on the block's last byte counts as a line end: when a LF begins the
// next block, that LF ends an empty line of its own, which is neither a
// head nor the trailer, so the heads, their offsets and the end of the data
// are those of the line reader.
const char* nextLineEnd(ByteFinder& ends) {
  for (;;) {
    const char* found = nextFound(ends);
    if (!found || *found == '\n' || found + 1 == ends.end || found[1] != '\n') return found;
  }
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
    const char* p = block.data();
    const char* limit = block.data() + end;
    ByteFinder lineEnds;
    startFinding(lineEnds, p, limit, '\n', '\r');
    while (const char* lineEnd = nextLineEnd(lineEnds)) {
      size_t length = static_cast<size_t>(lineEnd - p) + 1;
      if (skipping) {
        skipping = false;
      } else if (mayBeHead(*p) || mayBeTrailer(p, length)) {
        if (!translateLine(p, length, true, line)) return;
        reportIfHead(line, heldOffset + (p - block.data()), onHead, context);
      }
      p = lineEnd + 1;
    }
    size_t rest = static_cast<size_t>(limit - p);
    int64_t restOffset = heldOffset + (p - block.data());
    if (dataEnds) {
      // The last line has no line end.
      if (rest > 0 && !skipping) {
        if (!translateLine(p, rest, false, line)) return;
        reportIfHead(line, restOffset, onHead, context);
      }
      return;
    }
    if (!skipping && rest >= kRecordHeadLineSize) {
      // An overlong line: its start is all that counts, the rest is passed
      // over up to its line end.
      if (mayBeHead(*p)) {
        translateLine(p, rest, false, line);
        reportIfHead(line, restOffset, onHead, context);
      }
      skipping = true;
    }
    if (skipping) {
      heldOffset = restOffset + static_cast<int64_t>(rest);
      held = 0;
    } else {
      memmove(block.data(), p, rest);
      heldOffset = restOffset;
      held = rest;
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

// The form is found through a stream of its own, so the stream returned
// has read nothing yet.
Stream* openGedcom(const std::string& path) {
  Stream* probe = streamOpenFile(path, "r");
  if (!probe) return nullptr;
  unsigned char first[3];
  size_t n = streamRead(probe, first, sizeof first);
  gedcomText = formOfStart(first, n);
  if (plainReports() && gedcomText.form == GedcomForm::kBytes) {
    gedcomText.charset = gedcomFileCharset(probe);
    gedcomText.decodesLines = true;
  }
  int64_t lineOffset = lastLineOffset;
  streamSeek(probe, 0, SEEK_SET);
  textIsUtf8 = false;
  textIsUtf8 = plainReports() || gedcomText.form != GedcomForm::kBytes ||
               gedcomText.bomBytes > 0 || headerSaysUtf8(probe);
  lastLineOffset = lineOffset;
  streamClose(probe);
  return streamOpenFile(path, "r");
}
