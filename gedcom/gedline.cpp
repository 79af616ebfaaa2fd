#include "gedcom/gedline.h"

#include <cstring>

#include "gedcom/gedchars.h"

int64_t lastLineOffset = 0;

namespace {

// The trailer line "0 TRLR" ends the data; only short lines can be it.
constexpr int kTrailerLengthLimit = 8;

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
  if (length < kTrailerLengthLimit && strstr(buf, "0 ") && strstr(buf, "TRLR")) return 0;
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

Stream* openGedcom(const std::string& path) { return streamOpenFile(path, "r"); }
