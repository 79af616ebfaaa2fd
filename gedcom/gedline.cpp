#include "gedcom/gedline.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gedcom/gedchars.h"
#include "platform/bytefinder.h"

int64_t lastLineOffset = 0;

namespace {

// The trailer line "0 TRLR" ends the data; only short lines can be it.
constexpr int kTrailerLengthLimit = 8;

// Only a short line that holds "TRLR" can be the trailer.
bool mayBeTrailer(const char* p, size_t length) {
  if (length > kTrailerLengthLimit + 1) return false;
  for (size_t i = 0; i + 4 <= length; ++i) {
    if (memcmp(p + i, "TRLR", 4) == 0) return true;
  }
  return false;
}

}  // namespace

int readGedLine(Stream* s, char* buf, int size) {
  lastLineOffset = streamTell(s);
  int length = streamReadLine(s, buf, size);
  if (length == 0) return 0;
  if (buf[length - 1] == '\n') {
    buf[length - 1] = '\0';
  } else if (length == size - 1) {
    streamSkipLine(s);  // an overlong line: keep its start, drop the rest
  }
  if (length < kTrailerLengthLimit && mayBeTrailer(buf, static_cast<size_t>(length)) &&
      strstr(buf, "0 ") && strstr(buf, "TRLR")) {
    return 0;
  }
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
constexpr char kCtrlZ = 0x1A;

// The text rules of one raw line [p, p + length) (length counts its LF
// when it has one): the line as readGedLine gives it with a buffer of
// kRecordHeadLineSize bytes, into line; false when it is the trailer.  The
// only CR a line can lose is the one before its LF; a longer line keeps
// its first kRecordHeadLineSize - 1 bytes, and is then too long to be the
// trailer.
bool translateLine(const char* p, size_t length, bool hasLf, char* line) {
  size_t content = hasLf ? length - 1 : length;
  if (hasLf && content > 0 && p[content - 1] == '\r') --content;
  size_t kept = std::min<size_t>(content, kRecordHeadLineSize - 1);
  memcpy(line, p, kept);
  line[kept] = '\0';
  size_t asRead = content + (hasLf ? 1 : 0);
  if (asRead > kRecordHeadLineSize - 1) asRead = kRecordHeadLineSize - 1;
  return !(asRead < kTrailerLengthLimit && strstr(line, "0 ") && strstr(line, "TRLR"));
}

// Only a line that begins with "0" or a blank can be a record head.
bool mayBeHead(char first) { return first == '0' || (first != '\n' && isGedBlank(first)); }

}  // namespace

void scanRecordHeads(Stream* s, RecordHeadFound onHead, void* context) {
  std::vector<char> block(kScanBlockSize);
  char line[kRecordHeadLineSize];
  size_t held = 0;           // bytes of an unfinished line at the block's start
  int64_t heldOffset = 0;    // file offset of block[0]
  bool skipping = false;     // passing over the rest of an overlong line
  bool dataEnds = false;     // the file, or a Ctrl-Z, ends the data
  streamSeek(s, 0, SEEK_SET);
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
    startFinding(lineEnds, p, limit, '\n');
    while (const char* lf = nextFound(lineEnds)) {
      size_t length = static_cast<size_t>(lf - p) + 1;
      if (skipping) {
        skipping = false;
      } else if (mayBeHead(*p) || mayBeTrailer(p, length)) {
        if (!translateLine(p, length, true, line)) return;
        const char* cursor = line;
        if (parseLevel(cursor, false) == 0) onHead(line, heldOffset + (p - block.data()), context);
      }
      p = lf + 1;
    }
    size_t rest = static_cast<size_t>(limit - p);
    int64_t restOffset = heldOffset + (p - block.data());
    if (dataEnds) {
      // The last line has no LF.
      if (rest > 0 && !skipping) {
        if (!translateLine(p, rest, false, line)) return;
        const char* cursor = line;
        if (parseLevel(cursor, false) == 0) onHead(line, restOffset, context);
      }
      return;
    }
    if (!skipping && rest >= kRecordHeadLineSize) {
      // An overlong line: its start is all that counts, the rest is passed
      // over up to its LF.
      if (mayBeHead(*p)) {
        translateLine(p, rest, false, line);
        const char* cursor = line;
        if (parseLevel(cursor, false) == 0) onHead(line, restOffset, context);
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

Stream* openGedcom(const std::string& path) { return streamOpenFile(path, "r"); }
