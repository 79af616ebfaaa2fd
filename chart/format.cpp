#include "chart/format.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files.h"
#include "run/settings.h"
#include "text/utf8.h"

const char* const monthNames[13] = {"NOMONTH", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul",     "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// A place is cut to pieces in a work area of this size; longer text is
// cut off first.
constexpr size_t kPlaceWorkSize = 256;
// Pieces of a place beyond this many are dropped.
constexpr int kMaxPlacePieces = 10;

// One piece of a place: where it starts in the text, how many characters
// it has, and how many it may still show (its counted length).
struct PlacePiece {
  size_t start;
  int chars;
  int counted;
};

// A record's fixed-size text field up to its zero byte.
std::string_view fieldText(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

}  // namespace

size_t textPrefixBytes(std::string_view text, size_t chars) {
  return textIsUtf8 ? utf8PrefixBytes(text, chars) : std::min(chars, text.size());
}

size_t textLength(std::string_view text) {
  return textIsUtf8 ? utf8Length(text) : text.size();
}

namespace {

// Appends text.  Kept out of line: inlined where the compiler knows a bound
// of the length (a place is cut to 255 bytes), the copy becomes a string
// instruction whose start-up costs more than the few bytes it copies.
[[gnu::noinline]] void appendBytes(std::string& to, std::string_view text) { to.append(text); }

}  // namespace

void appendTextCut(std::string& to, std::string_view text, size_t chars) {
  appendBytes(to, text.substr(0, textPrefixBytes(text, chars)));
}

char* putBytes(char* at, std::string_view text) {
  memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* putPadLeft(char* at, std::string_view text, size_t width, char fill) {
  size_t chars = textLength(text);
  if (chars < width) {
    memset(at, fill, width - chars);
    at += width - chars;
  }
  return putBytes(at, text);
}

char* padRightInPlace(char* start, char* end, size_t width) {
  size_t chars = textLength(std::string_view(start, static_cast<size_t>(end - start)));
  if (chars < width) {
    memset(end, ' ', width - chars);
    end += width - chars;
  }
  return end;
}

namespace {

char* putPadded(char* at, const char* digits, const char* end, size_t width, char fill) {
  size_t length = static_cast<size_t>(end - digits);
  if (length < width) {
    memset(at, fill, width - length);
    at += width - length;
  }
  return putBytes(at, std::string_view(digits, length));
}

}  // namespace

char* putNumber(char* at, long n, size_t width) {
  char digits[kNumberBytes];
  return putPadded(at, digits, std::to_chars(digits, digits + sizeof digits, n).ptr, width, ' ');
}

char* putDigits(char* at, long n, size_t precision) {
  if (n < 0) *at++ = '-';
  unsigned long magnitude = n < 0 ? 0UL - static_cast<unsigned long>(n) : n;
  char digits[kNumberBytes];
  return putPadded(at, digits, std::to_chars(digits, digits + sizeof digits, magnitude).ptr,
                   precision, '0');
}

void trimRight(std::string& text) {
  size_t end = text.size();
  while (end > 1 && text[end - 1] == ' ') --end;
  text.resize(end);
}

bool readLine(std::string& line, int n, Stream* s) {
  line.clear();
  if (n < 2) return false;
  std::vector<char> buf(n);
  int count = streamReadLine(s, buf.data(), n);
  if (count == 0) return false;
  line.assign(buf.data(), count);
  if (line.back() == '\n') line.pop_back();
  return true;
}

std::string todayDate() {
  CalendarDate today = localDate();
  int month = today.month >= 1 && today.month <= 12 ? today.month : 0;
  char text[64];
  snprintf(text, sizeof text, "%d %s %d", today.day, monthNames[month], today.year);
  return text;
}

void appendChartName(std::string& to, std::string_view given, std::string_view middle,
                     std::string_view surname, int limit) {
  int g = static_cast<int>(textLength(given));
  int m = static_cast<int>(textLength(middle));
  int s = static_cast<int>(textLength(surname));
  bool hasMiddle = m > 0;
  bool hasSurname = s > 0;
  int k = (hasMiddle ? 1 : 0) + (hasSurname ? 1 : 0);
  while (g + m + s + k + 1 > limit) {
    if (m > 1) {
      --m;
    } else if (g > 1) {
      --g;
    } else if (s > 0) {
      --s;
    } else {
      break;  // a limit this small cannot be met
    }
  }
  // Built in place: the parts cut and two blanks at most.
  const size_t from = to.size();
  to.resize(from + given.size() + middle.size() + surname.size() + 2);
  char* const start = to.data();
  char* at = putBytes(start + from, given.substr(0, textPrefixBytes(given, g)));
  if (hasMiddle) {
    *at++ = ' ';
    at = putBytes(at, middle.substr(0, textPrefixBytes(middle, m)));
  }
  if (hasSurname) {
    *at++ = ' ';
    at = putBytes(at, surname.substr(0, textPrefixBytes(surname, s)));
  }
  to.resize(static_cast<size_t>(at - start));
}

std::string chartName(std::string_view given, std::string_view middle, std::string_view surname,
                      int limit) {
  std::string name;
  appendChartName(name, given, middle, surname, limit);
  return name;
}

std::string chartName(const Person& person, int limit) {
  return chartName(fieldText(person.givenName, sizeof person.givenName),
                   fieldText(person.middleNames, sizeof person.middleNames),
                   fieldText(person.surname, sizeof person.surname), limit);
}

char* putIndexName(char* at, std::string_view given, std::string_view middle,
                   std::string_view surname) {
  at = putBytes(at, surname);
  for (std::string_view part : {given, middle}) {
    if (part.empty()) continue;
    *at++ = ' ';
    at = putBytes(at, part);
  }
  return at;
}

std::string indexName(const Person& person) {
  std::string_view given = fieldText(person.givenName, sizeof person.givenName);
  std::string_view middle = fieldText(person.middleNames, sizeof person.middleNames);
  std::string_view surname = fieldText(person.surname, sizeof person.surname);
  std::string name(given.size() + middle.size() + surname.size() + 2, ' ');
  name.resize(putIndexName(name.data(), given, middle, surname) - name.data());
  return name;
}

std::string eventDate(const Event& event) {
  return std::string(fieldText(event.date, sizeof event.date));
}

// The place cut at its commas into at most ten pieces, then shortened one
// counted character at a time until pieces and commas fit in limit.  The
// middle pieces give up characters first, in turn; only when each is down
// to one (usually the blank behind its comma) do the first and the final
// piece give up theirs, again in turn.  The final piece counts one
// character more than it has, a count that shows only once it is cut.
void appendPlaceText(std::string& to, std::string_view place, int limit) {
  std::string_view text = place.substr(0, std::min(place.size(), kPlaceWorkSize - 1));
  size_t end = text.size();
  while (end > 1 && text[end - 1] == ' ') --end;  // as trimRight
  text = text.substr(0, end);

  PlacePiece pieces[kMaxPlacePieces];
  int n = 0;
  bool allKept = false;  // no comma at the end, fewer than ten commas
  size_t start = 0;
  while (start < text.size() && n < kMaxPlacePieces) {
    const void* found = memchr(text.data() + start, ',', text.size() - start);
    if (!found) {
      int chars = static_cast<int>(textLength(text.substr(start)));
      pieces[n++] = {start, chars, chars + 1};
      allKept = true;
      break;
    }
    size_t comma = static_cast<size_t>(static_cast<const char*>(found) - text.data());
    int chars = static_cast<int>(textLength(text.substr(start, comma - start)));
    pieces[n++] = {start, chars, chars};
    start = comma + 1;
  }

  // The sums the loop asks for every turn are kept as the pieces shrink:
  // the counted length with the commas, that of the middle pieces, and how
  // many pieces can still give up a character.
  int total = n - 1;
  int middle = 0;
  int longPieces = 0;
  for (int i = 0; i < n; ++i) {
    total += pieces[i].counted;
    if (i > 0 && i < n - 1) middle += pieces[i].counted;
    if (pieces[i].counted > 1) ++longPieces;
  }
  // A place that fits as it stands, in pieces that are all kept, comes out
  // as it stands.
  if (allKept && total <= limit) return appendBytes(to, text);
  auto shorten = [&](int i) {
    PlacePiece& piece = pieces[i];
    if (piece.counted <= 1) return;
    --piece.counted;
    --total;
    if (i > 0 && i < n - 1) --middle;
    if (piece.counted == 1) --longPieces;
  };
  int turn = 0;
  while (total > limit && longPieces > 0) {
    if (n > 2) {
      // The turn goes round the middle pieces, then round them all: one
      // step on from below the count it goes round, so that a subtraction
      // takes it round (no division in a loop run for every place).
      ++turn;
      if (middle > n - 2) {
        if (turn >= n - 2) turn -= n - 2;
        assert(turn < n - 2);
        shorten(turn + 1);
      } else {
        if (turn >= n) turn -= n;
        assert(turn < n);
        shorten(turn);
      }
    } else if (pieces[0].counted > 1) {
      shorten(0);
    } else {
      shorten(1);
    }
  }

  // The cut pieces are no longer than the text they come from.
  char cut[kPlaceWorkSize];
  char* at = cut;
  for (int i = 0; i < n; ++i) {
    if (i > 0) *at++ = ',';
    const PlacePiece& piece = pieces[i];
    const std::string_view rest = text.substr(piece.start);
    at = putBytes(at, rest.substr(0, textPrefixBytes(rest, std::min(piece.counted, piece.chars))));
  }
  assert(at <= cut + sizeof cut);
  appendBytes(to, std::string_view(cut, static_cast<size_t>(at - cut)));
}

std::string placeText(std::string_view place, int limit) {
  std::string text;
  appendPlaceText(text, place, limit);
  return text;
}
