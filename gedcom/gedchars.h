// Character classes shared by every GEDCOM reader.  Bytes 128 to 255 belong
// to no class, whatever the locale says, so these never call <cctype>.
#pragma once

inline bool isGedBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool isGedDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isGedLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isGedLetterOrDigit(char c) { return isGedLetter(c) || isGedDigit(c); }

inline const char* skipGedBlanks(const char* p) {
  while (isGedBlank(*p)) ++p;
  return p;
}
