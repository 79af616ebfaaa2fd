#include "driver/namefold.h"

#include <algorithm>
#include <cstdint>

namespace {

// U+00C0 to U+00FF, also the Latin-1 bytes 0xC0 to 0xFF; nullptr: kept.
const char* const kLatin1Letters[64] = {
    "a", "a",  "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n",  "o", "o", "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", "th", "ss",
    "a", "a",  "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n",  "o", "o", "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", "th", "y",
};

// U+0100 to U+017F, capital and small letters in pairs; '*' stands for the
// two-letter ligatures U+0132/3 "ij" and U+0152/3 "oe".
constexpr std::string_view kExtendedALetters =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii**jjkkkllllllllllnnnnnnnnnoooooo**rrrrrr"
    "ssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(kExtendedALetters.size() == 128);

void appendFolded(std::string& out, uint32_t codePoint) {
  if (codePoint >= 0xC0 && codePoint <= 0xFF && kLatin1Letters[codePoint - 0xC0]) {
    out += kLatin1Letters[codePoint - 0xC0];
  } else if (codePoint >= 0x100 && codePoint <= 0x17F) {
    char letter = kExtendedALetters[codePoint - 0x100];
    out += letter != '*' ? std::string_view(&letter, 1) : codePoint < 0x140 ? "ij" : "oe";
  }
}

// The length of the UTF-8 sequence that starts at text[i], 0 when none
// does (a Latin-1 byte, or a sequence cut short).
size_t sequenceLength(std::string_view text, size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string foldName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendFoldedName(out, text);
  return out;
}

void appendFoldedName(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      continue;
    }
    size_t length = sequenceLength(text, i);
    uint32_t codePoint = c;  // a Latin-1 byte
    if (length == 2) {
      codePoint = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    } else if (length > 2) {
      codePoint = 0;  // beyond the letters folded: kept
    }
    size_t before = out.size();
    appendFolded(out, codePoint);
    if (out.size() == before) out.append(text.substr(i, std::max<size_t>(length, 1)));
    i += std::max<size_t>(length, 1) - 1;
  }
}
