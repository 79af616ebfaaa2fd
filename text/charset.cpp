#include "text/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "text/utf8.h"

namespace {

// The bytes up to the first one above 0x7F, which every set here but
// UTF-16 reads as ASCII.
size_t asciiRun(const unsigned char* p, size_t n) {
  size_t i = 0;
  // Eight bytes at a time while none has its high bit set.
  for (uint64_t word; i + sizeof word <= n; i += sizeof word) {
    memcpy(&word, p + i, sizeof word);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The decoding loop of the sets that extend ASCII: runs of ASCII, the
// common case, are copied in one piece; at each byte above 0x7F,
// decodeFrom(i) appends what starts there and returns where the next
// character begins.
template <typename DecodeFrom>
void appendAsciiAnd(const unsigned char* p, size_t n, std::string& out, DecodeFrom decodeFrom) {
  size_t i = 0;
  while (i < n) {
    size_t run = asciiRun(p + i, n - i);
    out.append(reinterpret_cast<const char*>(p + i), run);
    i += run;
    if (i < n) i = decodeFrom(i);
  }
}

// ---- UTF-8 ----------------------------------------------------------------

// One step of reading UTF-8 at p (n > 0 bytes left).  Well-formed: length
// bytes make one character.  Ill-formed: the first length bytes are the
// longest start of a character there (at least one byte), and are replaced
// by one U+FFFD, as the Unicode standard recommends; cut tells that the
// start was correct but the range ended inside it.  The well-formed
// sequences are those of the standard's table 3-7.
struct Utf8Step {
  size_t length;
  bool valid;
  bool cut;
};

Utf8Step readUtf8(const unsigned char* p, size_t n) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, true, false};
  size_t following = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the first following byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    following = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    following = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    following = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, false};
  }
  for (size_t i = 1; i <= following; ++i) {
    if (i >= n) return {i, false, true};
    if (p[i] < low || p[i] > high) return {i, false, false};
    low = 0x80;
    high = 0xBF;
  }
  return {following + 1, true, false};
}

void appendFromUtf8(const unsigned char* p, size_t n, std::string& out) {
  appendAsciiAnd(p, n, out, [&](size_t i) {
    Utf8Step step = readUtf8(p + i, n - i);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(p + i), step.length);
    } else {
      appendUtf8(out, kReplacementChar);
    }
    return i + step.length;
  });
}

// ---- UTF-16 ---------------------------------------------------------------

void appendFromUtf16(const unsigned char* p, size_t n, bool bigEndian, std::string& out) {
  const Utf16Order order = bigEndian ? Utf16Order::kBig : Utf16Order::kLittle;
  size_t i = 0;
  uint32_t cp;
  while (size_t took = decodeUtf16(p + i, n - i, order, cp)) {
    appendUtf8(out, cp);
    i += took;
  }
  if (i < n) appendUtf8(out, kReplacementChar);  // an odd last byte
}

// ---- ANSEL ----------------------------------------------------------------
//
// ANSI/NISO Z39.47: ASCII below 0x80, spacing characters at 0xA1-0xC8 and
// combining marks at 0xE0-0xFE.  The marks stand before the letter they
// belong to, several of them in a row when a letter carries several; in
// Unicode they follow it.  GEDCOM adds the empty box (0xBE), the black box
// (0xBF), a midline e and o (0xCD, 0xCE: plain e and o in Unicode) and its
// own place for the sharp s (0xCF).  Every other byte from
// 0x80 up is unassigned and decodes as U+FFFD.

constexpr unsigned char kFirstSpacing = 0xA1;
constexpr char16_t kSpacing[] = {
    0x0141, 0x00D8, 0x0110, 0x00DE, 0x00C6, 0x0152, 0x02B9, 0x00B7,  // A1 Ł Ø Đ Þ Æ Œ ʹ ·
    0x266D, 0x00AE, 0x00B1, 0x01A0, 0x01AF, 0x02BC, 0,      0x02BB,  // A9 ♭ ® ± Ơ Ư ʼ - ʻ
    0x0142, 0x00F8, 0x0111, 0x00FE, 0x00E6, 0x0153, 0x02BA, 0x0131,  // B1 ł ø đ þ æ œ ʺ ı
    0x00A3, 0x00F0, 0,      0x01A1, 0x01B0, 0x25A1, 0x25A0, 0x00B0,  // B9 £ ð - ơ ư □ ■ °
    0x2113, 0x2117, 0x00A9, 0x266F, 0x00BF, 0x00A1, 0x00DF, 0x20AC,  // C1 ℓ ℗ © ♯ ¿ ¡ ß €
    0,      0,      0,      0,      0x0065, 0x006F, 0x00DF,          // C9 - - - - e o ß
};

// The combining marks, each with its canonical combining class, which
// decides the order the marks take after their letter in Unicode.
struct AnselMark {
  char16_t codePoint;
  uint8_t combiningClass;
};
constexpr unsigned char kFirstMark = 0xE0;
constexpr AnselMark kMarks[] = {
    {0x0309, 230},  // E0 hook above
    {0x0300, 230},  // E1 grave
    {0x0301, 230},  // E2 acute
    {0x0302, 230},  // E3 circumflex
    {0x0303, 230},  // E4 tilde
    {0x0304, 230},  // E5 macron
    {0x0306, 230},  // E6 breve
    {0x0307, 230},  // E7 dot above
    {0x0308, 230},  // E8 diaeresis
    {0x030C, 230},  // E9 caron
    {0x030A, 230},  // EA ring above
    {0xFE20, 230},  // EB ligature, left half
    {0xFE21, 230},  // EC ligature, right half
    {0x0315, 232},  // ED comma above right
    {0x030B, 230},  // EE double acute
    {0x0310, 230},  // EF candrabindu
    {0x0327, 202},  // F0 cedilla
    {0x0328, 202},  // F1 ogonek
    {0x0323, 220},  // F2 dot below
    {0x0324, 220},  // F3 diaeresis below
    {0x0325, 220},  // F4 ring below
    {0x0333, 220},  // F5 double low line
    {0x0332, 220},  // F6 low line
    {0x0326, 220},  // F7 comma below
    {0x031C, 220},  // F8 left half ring below (right cedilla)
    {0x032E, 220},  // F9 breve below
    {0xFE22, 230},  // FA double tilde, left half
    {0xFE23, 230},  // FB double tilde, right half
    {0, 0},         // FC unassigned
    {0, 0},         // FD unassigned
    {0x0313, 230},  // FE comma above
};
// The classes that occur above, in ascending order.
constexpr uint8_t kMarkClasses[] = {202, 220, 230, 232};

bool isAnselMark(unsigned char byte) {
  return byte >= kFirstMark && kMarks[byte - kFirstMark].codePoint != 0;
}

// A character of ANSEL that is not a mark.
char32_t anselCharacter(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= kFirstSpacing && byte < kFirstSpacing + std::size(kSpacing) &&
      kSpacing[byte - kFirstSpacing] != 0) {
    return kSpacing[byte - kFirstSpacing];
  }
  return kReplacementChar;
}

// Letter + combining mark -> precomposed letter, for every letter ANSEL can
// write: its ASCII letters, its spacing letters and, again, every letter
// made of those and marks.  Sorted by letter, then mark.  Made with
// Python's unicodedata (Unicode 14.0): each code point whose canonical
// decomposition is such a pair with one of ANSEL's marks, and which NFC
// composes back from that pair.
struct Composition {
  char16_t base;
  char16_t mark;
  char16_t composed;
};
constexpr Composition kCompositions[] = {
    {0x0041, 0x0300, 0x00C0}, {0x0041, 0x0301, 0x00C1}, {0x0041, 0x0302, 0x00C2},
    {0x0041, 0x0303, 0x00C3}, {0x0041, 0x0304, 0x0100}, {0x0041, 0x0306, 0x0102},
    {0x0041, 0x0307, 0x0226}, {0x0041, 0x0308, 0x00C4}, {0x0041, 0x0309, 0x1EA2},
    {0x0041, 0x030A, 0x00C5}, {0x0041, 0x030C, 0x01CD}, {0x0041, 0x0323, 0x1EA0},
    {0x0041, 0x0325, 0x1E00}, {0x0041, 0x0328, 0x0104}, {0x0042, 0x0307, 0x1E02},
    {0x0042, 0x0323, 0x1E04}, {0x0043, 0x0301, 0x0106}, {0x0043, 0x0302, 0x0108},
    {0x0043, 0x0307, 0x010A}, {0x0043, 0x030C, 0x010C}, {0x0043, 0x0327, 0x00C7},
    {0x0044, 0x0307, 0x1E0A}, {0x0044, 0x030C, 0x010E}, {0x0044, 0x0323, 0x1E0C},
    {0x0044, 0x0327, 0x1E10}, {0x0045, 0x0300, 0x00C8}, {0x0045, 0x0301, 0x00C9},
    {0x0045, 0x0302, 0x00CA}, {0x0045, 0x0303, 0x1EBC}, {0x0045, 0x0304, 0x0112},
    {0x0045, 0x0306, 0x0114}, {0x0045, 0x0307, 0x0116}, {0x0045, 0x0308, 0x00CB},
    {0x0045, 0x0309, 0x1EBA}, {0x0045, 0x030C, 0x011A}, {0x0045, 0x0323, 0x1EB8},
    {0x0045, 0x0327, 0x0228}, {0x0045, 0x0328, 0x0118}, {0x0046, 0x0307, 0x1E1E},
    {0x0047, 0x0301, 0x01F4}, {0x0047, 0x0302, 0x011C}, {0x0047, 0x0304, 0x1E20},
    {0x0047, 0x0306, 0x011E}, {0x0047, 0x0307, 0x0120}, {0x0047, 0x030C, 0x01E6},
    {0x0047, 0x0327, 0x0122}, {0x0048, 0x0302, 0x0124}, {0x0048, 0x0307, 0x1E22},
    {0x0048, 0x0308, 0x1E26}, {0x0048, 0x030C, 0x021E}, {0x0048, 0x0323, 0x1E24},
    {0x0048, 0x0327, 0x1E28}, {0x0048, 0x032E, 0x1E2A}, {0x0049, 0x0300, 0x00CC},
    {0x0049, 0x0301, 0x00CD}, {0x0049, 0x0302, 0x00CE}, {0x0049, 0x0303, 0x0128},
    {0x0049, 0x0304, 0x012A}, {0x0049, 0x0306, 0x012C}, {0x0049, 0x0307, 0x0130},
    {0x0049, 0x0308, 0x00CF}, {0x0049, 0x0309, 0x1EC8}, {0x0049, 0x030C, 0x01CF},
    {0x0049, 0x0323, 0x1ECA}, {0x0049, 0x0328, 0x012E}, {0x004A, 0x0302, 0x0134},
    {0x004B, 0x0301, 0x1E30}, {0x004B, 0x030C, 0x01E8}, {0x004B, 0x0323, 0x1E32},
    {0x004B, 0x0327, 0x0136}, {0x004C, 0x0301, 0x0139}, {0x004C, 0x030C, 0x013D},
    {0x004C, 0x0323, 0x1E36}, {0x004C, 0x0327, 0x013B}, {0x004D, 0x0301, 0x1E3E},
    {0x004D, 0x0307, 0x1E40}, {0x004D, 0x0323, 0x1E42}, {0x004E, 0x0300, 0x01F8},
    {0x004E, 0x0301, 0x0143}, {0x004E, 0x0303, 0x00D1}, {0x004E, 0x0307, 0x1E44},
    {0x004E, 0x030C, 0x0147}, {0x004E, 0x0323, 0x1E46}, {0x004E, 0x0327, 0x0145},
    {0x004F, 0x0300, 0x00D2}, {0x004F, 0x0301, 0x00D3}, {0x004F, 0x0302, 0x00D4},
    {0x004F, 0x0303, 0x00D5}, {0x004F, 0x0304, 0x014C}, {0x004F, 0x0306, 0x014E},
    {0x004F, 0x0307, 0x022E}, {0x004F, 0x0308, 0x00D6}, {0x004F, 0x0309, 0x1ECE},
    {0x004F, 0x030B, 0x0150}, {0x004F, 0x030C, 0x01D1}, {0x004F, 0x0323, 0x1ECC},
    {0x004F, 0x0328, 0x01EA}, {0x0050, 0x0301, 0x1E54}, {0x0050, 0x0307, 0x1E56},
    {0x0052, 0x0301, 0x0154}, {0x0052, 0x0307, 0x1E58}, {0x0052, 0x030C, 0x0158},
    {0x0052, 0x0323, 0x1E5A}, {0x0052, 0x0327, 0x0156}, {0x0053, 0x0301, 0x015A},
    {0x0053, 0x0302, 0x015C}, {0x0053, 0x0307, 0x1E60}, {0x0053, 0x030C, 0x0160},
    {0x0053, 0x0323, 0x1E62}, {0x0053, 0x0326, 0x0218}, {0x0053, 0x0327, 0x015E},
    {0x0054, 0x0307, 0x1E6A}, {0x0054, 0x030C, 0x0164}, {0x0054, 0x0323, 0x1E6C},
    {0x0054, 0x0326, 0x021A}, {0x0054, 0x0327, 0x0162}, {0x0055, 0x0300, 0x00D9},
    {0x0055, 0x0301, 0x00DA}, {0x0055, 0x0302, 0x00DB}, {0x0055, 0x0303, 0x0168},
    {0x0055, 0x0304, 0x016A}, {0x0055, 0x0306, 0x016C}, {0x0055, 0x0308, 0x00DC},
    {0x0055, 0x0309, 0x1EE6}, {0x0055, 0x030A, 0x016E}, {0x0055, 0x030B, 0x0170},
    {0x0055, 0x030C, 0x01D3}, {0x0055, 0x0323, 0x1EE4}, {0x0055, 0x0324, 0x1E72},
    {0x0055, 0x0328, 0x0172}, {0x0056, 0x0303, 0x1E7C}, {0x0056, 0x0323, 0x1E7E},
    {0x0057, 0x0300, 0x1E80}, {0x0057, 0x0301, 0x1E82}, {0x0057, 0x0302, 0x0174},
    {0x0057, 0x0307, 0x1E86}, {0x0057, 0x0308, 0x1E84}, {0x0057, 0x0323, 0x1E88},
    {0x0058, 0x0307, 0x1E8A}, {0x0058, 0x0308, 0x1E8C}, {0x0059, 0x0300, 0x1EF2},
    {0x0059, 0x0301, 0x00DD}, {0x0059, 0x0302, 0x0176}, {0x0059, 0x0303, 0x1EF8},
    {0x0059, 0x0304, 0x0232}, {0x0059, 0x0307, 0x1E8E}, {0x0059, 0x0308, 0x0178},
    {0x0059, 0x0309, 0x1EF6}, {0x0059, 0x0323, 0x1EF4}, {0x005A, 0x0301, 0x0179},
    {0x005A, 0x0302, 0x1E90}, {0x005A, 0x0307, 0x017B}, {0x005A, 0x030C, 0x017D},
    {0x005A, 0x0323, 0x1E92}, {0x0061, 0x0300, 0x00E0}, {0x0061, 0x0301, 0x00E1},
    {0x0061, 0x0302, 0x00E2}, {0x0061, 0x0303, 0x00E3}, {0x0061, 0x0304, 0x0101},
    {0x0061, 0x0306, 0x0103}, {0x0061, 0x0307, 0x0227}, {0x0061, 0x0308, 0x00E4},
    {0x0061, 0x0309, 0x1EA3}, {0x0061, 0x030A, 0x00E5}, {0x0061, 0x030C, 0x01CE},
    {0x0061, 0x0323, 0x1EA1}, {0x0061, 0x0325, 0x1E01}, {0x0061, 0x0328, 0x0105},
    {0x0062, 0x0307, 0x1E03}, {0x0062, 0x0323, 0x1E05}, {0x0063, 0x0301, 0x0107},
    {0x0063, 0x0302, 0x0109}, {0x0063, 0x0307, 0x010B}, {0x0063, 0x030C, 0x010D},
    {0x0063, 0x0327, 0x00E7}, {0x0064, 0x0307, 0x1E0B}, {0x0064, 0x030C, 0x010F},
    {0x0064, 0x0323, 0x1E0D}, {0x0064, 0x0327, 0x1E11}, {0x0065, 0x0300, 0x00E8},
    {0x0065, 0x0301, 0x00E9}, {0x0065, 0x0302, 0x00EA}, {0x0065, 0x0303, 0x1EBD},
    {0x0065, 0x0304, 0x0113}, {0x0065, 0x0306, 0x0115}, {0x0065, 0x0307, 0x0117},
    {0x0065, 0x0308, 0x00EB}, {0x0065, 0x0309, 0x1EBB}, {0x0065, 0x030C, 0x011B},
    {0x0065, 0x0323, 0x1EB9}, {0x0065, 0x0327, 0x0229}, {0x0065, 0x0328, 0x0119},
    {0x0066, 0x0307, 0x1E1F}, {0x0067, 0x0301, 0x01F5}, {0x0067, 0x0302, 0x011D},
    {0x0067, 0x0304, 0x1E21}, {0x0067, 0x0306, 0x011F}, {0x0067, 0x0307, 0x0121},
    {0x0067, 0x030C, 0x01E7}, {0x0067, 0x0327, 0x0123}, {0x0068, 0x0302, 0x0125},
    {0x0068, 0x0307, 0x1E23}, {0x0068, 0x0308, 0x1E27}, {0x0068, 0x030C, 0x021F},
    {0x0068, 0x0323, 0x1E25}, {0x0068, 0x0327, 0x1E29}, {0x0068, 0x032E, 0x1E2B},
    {0x0069, 0x0300, 0x00EC}, {0x0069, 0x0301, 0x00ED}, {0x0069, 0x0302, 0x00EE},
    {0x0069, 0x0303, 0x0129}, {0x0069, 0x0304, 0x012B}, {0x0069, 0x0306, 0x012D},
    {0x0069, 0x0308, 0x00EF}, {0x0069, 0x0309, 0x1EC9}, {0x0069, 0x030C, 0x01D0},
    {0x0069, 0x0323, 0x1ECB}, {0x0069, 0x0328, 0x012F}, {0x006A, 0x0302, 0x0135},
    {0x006A, 0x030C, 0x01F0}, {0x006B, 0x0301, 0x1E31}, {0x006B, 0x030C, 0x01E9},
    {0x006B, 0x0323, 0x1E33}, {0x006B, 0x0327, 0x0137}, {0x006C, 0x0301, 0x013A},
    {0x006C, 0x030C, 0x013E}, {0x006C, 0x0323, 0x1E37}, {0x006C, 0x0327, 0x013C},
    {0x006D, 0x0301, 0x1E3F}, {0x006D, 0x0307, 0x1E41}, {0x006D, 0x0323, 0x1E43},
    {0x006E, 0x0300, 0x01F9}, {0x006E, 0x0301, 0x0144}, {0x006E, 0x0303, 0x00F1},
    {0x006E, 0x0307, 0x1E45}, {0x006E, 0x030C, 0x0148}, {0x006E, 0x0323, 0x1E47},
    {0x006E, 0x0327, 0x0146}, {0x006F, 0x0300, 0x00F2}, {0x006F, 0x0301, 0x00F3},
    {0x006F, 0x0302, 0x00F4}, {0x006F, 0x0303, 0x00F5}, {0x006F, 0x0304, 0x014D},
    {0x006F, 0x0306, 0x014F}, {0x006F, 0x0307, 0x022F}, {0x006F, 0x0308, 0x00F6},
    {0x006F, 0x0309, 0x1ECF}, {0x006F, 0x030B, 0x0151}, {0x006F, 0x030C, 0x01D2},
    {0x006F, 0x0323, 0x1ECD}, {0x006F, 0x0328, 0x01EB}, {0x0070, 0x0301, 0x1E55},
    {0x0070, 0x0307, 0x1E57}, {0x0072, 0x0301, 0x0155}, {0x0072, 0x0307, 0x1E59},
    {0x0072, 0x030C, 0x0159}, {0x0072, 0x0323, 0x1E5B}, {0x0072, 0x0327, 0x0157},
    {0x0073, 0x0301, 0x015B}, {0x0073, 0x0302, 0x015D}, {0x0073, 0x0307, 0x1E61},
    {0x0073, 0x030C, 0x0161}, {0x0073, 0x0323, 0x1E63}, {0x0073, 0x0326, 0x0219},
    {0x0073, 0x0327, 0x015F}, {0x0074, 0x0307, 0x1E6B}, {0x0074, 0x0308, 0x1E97},
    {0x0074, 0x030C, 0x0165}, {0x0074, 0x0323, 0x1E6D}, {0x0074, 0x0326, 0x021B},
    {0x0074, 0x0327, 0x0163}, {0x0075, 0x0300, 0x00F9}, {0x0075, 0x0301, 0x00FA},
    {0x0075, 0x0302, 0x00FB}, {0x0075, 0x0303, 0x0169}, {0x0075, 0x0304, 0x016B},
    {0x0075, 0x0306, 0x016D}, {0x0075, 0x0308, 0x00FC}, {0x0075, 0x0309, 0x1EE7},
    {0x0075, 0x030A, 0x016F}, {0x0075, 0x030B, 0x0171}, {0x0075, 0x030C, 0x01D4},
    {0x0075, 0x0323, 0x1EE5}, {0x0075, 0x0324, 0x1E73}, {0x0075, 0x0328, 0x0173},
    {0x0076, 0x0303, 0x1E7D}, {0x0076, 0x0323, 0x1E7F}, {0x0077, 0x0300, 0x1E81},
    {0x0077, 0x0301, 0x1E83}, {0x0077, 0x0302, 0x0175}, {0x0077, 0x0307, 0x1E87},
    {0x0077, 0x0308, 0x1E85}, {0x0077, 0x030A, 0x1E98}, {0x0077, 0x0323, 0x1E89},
    {0x0078, 0x0307, 0x1E8B}, {0x0078, 0x0308, 0x1E8D}, {0x0079, 0x0300, 0x1EF3},
    {0x0079, 0x0301, 0x00FD}, {0x0079, 0x0302, 0x0177}, {0x0079, 0x0303, 0x1EF9},
    {0x0079, 0x0304, 0x0233}, {0x0079, 0x0307, 0x1E8F}, {0x0079, 0x0308, 0x00FF},
    {0x0079, 0x0309, 0x1EF7}, {0x0079, 0x030A, 0x1E99}, {0x0079, 0x0323, 0x1EF5},
    {0x007A, 0x0301, 0x017A}, {0x007A, 0x0302, 0x1E91}, {0x007A, 0x0307, 0x017C},
    {0x007A, 0x030C, 0x017E}, {0x007A, 0x0323, 0x1E93}, {0x00C2, 0x0300, 0x1EA6},
    {0x00C2, 0x0301, 0x1EA4}, {0x00C2, 0x0303, 0x1EAA}, {0x00C2, 0x0309, 0x1EA8},
    {0x00C4, 0x0304, 0x01DE}, {0x00C5, 0x0301, 0x01FA}, {0x00C6, 0x0301, 0x01FC},
    {0x00C6, 0x0304, 0x01E2}, {0x00C7, 0x0301, 0x1E08}, {0x00CA, 0x0300, 0x1EC0},
    {0x00CA, 0x0301, 0x1EBE}, {0x00CA, 0x0303, 0x1EC4}, {0x00CA, 0x0309, 0x1EC2},
    {0x00CF, 0x0301, 0x1E2E}, {0x00D4, 0x0300, 0x1ED2}, {0x00D4, 0x0301, 0x1ED0},
    {0x00D4, 0x0303, 0x1ED6}, {0x00D4, 0x0309, 0x1ED4}, {0x00D5, 0x0301, 0x1E4C},
    {0x00D5, 0x0304, 0x022C}, {0x00D5, 0x0308, 0x1E4E}, {0x00D6, 0x0304, 0x022A},
    {0x00D8, 0x0301, 0x01FE}, {0x00DC, 0x0300, 0x01DB}, {0x00DC, 0x0301, 0x01D7},
    {0x00DC, 0x0304, 0x01D5}, {0x00DC, 0x030C, 0x01D9}, {0x00E2, 0x0300, 0x1EA7},
    {0x00E2, 0x0301, 0x1EA5}, {0x00E2, 0x0303, 0x1EAB}, {0x00E2, 0x0309, 0x1EA9},
    {0x00E4, 0x0304, 0x01DF}, {0x00E5, 0x0301, 0x01FB}, {0x00E6, 0x0301, 0x01FD},
    {0x00E6, 0x0304, 0x01E3}, {0x00E7, 0x0301, 0x1E09}, {0x00EA, 0x0300, 0x1EC1},
    {0x00EA, 0x0301, 0x1EBF}, {0x00EA, 0x0303, 0x1EC5}, {0x00EA, 0x0309, 0x1EC3},
    {0x00EF, 0x0301, 0x1E2F}, {0x00F4, 0x0300, 0x1ED3}, {0x00F4, 0x0301, 0x1ED1},
    {0x00F4, 0x0303, 0x1ED7}, {0x00F4, 0x0309, 0x1ED5}, {0x00F5, 0x0301, 0x1E4D},
    {0x00F5, 0x0304, 0x022D}, {0x00F5, 0x0308, 0x1E4F}, {0x00F6, 0x0304, 0x022B},
    {0x00F8, 0x0301, 0x01FF}, {0x00FC, 0x0300, 0x01DC}, {0x00FC, 0x0301, 0x01D8},
    {0x00FC, 0x0304, 0x01D6}, {0x00FC, 0x030C, 0x01DA}, {0x0102, 0x0300, 0x1EB0},
    {0x0102, 0x0301, 0x1EAE}, {0x0102, 0x0303, 0x1EB4}, {0x0102, 0x0309, 0x1EB2},
    {0x0103, 0x0300, 0x1EB1}, {0x0103, 0x0301, 0x1EAF}, {0x0103, 0x0303, 0x1EB5},
    {0x0103, 0x0309, 0x1EB3}, {0x0112, 0x0300, 0x1E14}, {0x0112, 0x0301, 0x1E16},
    {0x0113, 0x0300, 0x1E15}, {0x0113, 0x0301, 0x1E17}, {0x014C, 0x0300, 0x1E50},
    {0x014C, 0x0301, 0x1E52}, {0x014D, 0x0300, 0x1E51}, {0x014D, 0x0301, 0x1E53},
    {0x015A, 0x0307, 0x1E64}, {0x015B, 0x0307, 0x1E65}, {0x0160, 0x0307, 0x1E66},
    {0x0161, 0x0307, 0x1E67}, {0x0168, 0x0301, 0x1E78}, {0x0169, 0x0301, 0x1E79},
    {0x016A, 0x0308, 0x1E7A}, {0x016B, 0x0308, 0x1E7B}, {0x01A0, 0x0300, 0x1EDC},
    {0x01A0, 0x0301, 0x1EDA}, {0x01A0, 0x0303, 0x1EE0}, {0x01A0, 0x0309, 0x1EDE},
    {0x01A0, 0x0323, 0x1EE2}, {0x01A1, 0x0300, 0x1EDD}, {0x01A1, 0x0301, 0x1EDB},
    {0x01A1, 0x0303, 0x1EE1}, {0x01A1, 0x0309, 0x1EDF}, {0x01A1, 0x0323, 0x1EE3},
    {0x01AF, 0x0300, 0x1EEA}, {0x01AF, 0x0301, 0x1EE8}, {0x01AF, 0x0303, 0x1EEE},
    {0x01AF, 0x0309, 0x1EEC}, {0x01AF, 0x0323, 0x1EF0}, {0x01B0, 0x0300, 0x1EEB},
    {0x01B0, 0x0301, 0x1EE9}, {0x01B0, 0x0303, 0x1EEF}, {0x01B0, 0x0309, 0x1EED},
    {0x01B0, 0x0323, 0x1EF1}, {0x01EA, 0x0304, 0x01EC}, {0x01EB, 0x0304, 0x01ED},
    {0x0226, 0x0304, 0x01E0}, {0x0227, 0x0304, 0x01E1}, {0x0228, 0x0306, 0x1E1C},
    {0x0229, 0x0306, 0x1E1D}, {0x022E, 0x0304, 0x0230}, {0x022F, 0x0304, 0x0231},
    {0x1E36, 0x0304, 0x1E38}, {0x1E37, 0x0304, 0x1E39}, {0x1E5A, 0x0304, 0x1E5C},
    {0x1E5B, 0x0304, 0x1E5D}, {0x1E62, 0x0307, 0x1E68}, {0x1E63, 0x0307, 0x1E69},
    {0x1EA0, 0x0302, 0x1EAC}, {0x1EA0, 0x0306, 0x1EB6}, {0x1EA1, 0x0302, 0x1EAD},
    {0x1EA1, 0x0306, 0x1EB7}, {0x1EB8, 0x0302, 0x1EC6}, {0x1EB9, 0x0302, 0x1EC7},
    {0x1ECC, 0x0302, 0x1ED8}, {0x1ECD, 0x0302, 0x1ED9},
};

char32_t composed(char32_t base, char16_t mark) {
  if (base > 0xFFFF) return 0;
  const Composition key{static_cast<char16_t>(base), mark, 0};
  const Composition* found = std::lower_bound(
      std::begin(kCompositions), std::end(kCompositions), key,
      [](const Composition& a, const Composition& b) {
        return a.base != b.base ? a.base < b.base : a.mark < b.mark;
      });
  if (found == std::end(kCompositions) || found->base != key.base || found->mark != mark) return 0;
  return found->composed;
}

// Puts the marks bytes [marks, marks + count) and the base after them into
// Unicode's normalized composed form (NFC): the marks in canonical order
// (by class, stable), each one composed into the letter unless no
// composition exists or an uncomposed mark of its own class stands between
// them.  The marks are walked twice, once to find the letter and once to
// write what stayed uncomposed, so that no buffer holds them.
void appendAnselCluster(const unsigned char* marks, size_t count, char32_t base, std::string& out) {
  auto walk = [&](bool write) {
    char32_t letter = base;
    for (uint8_t combiningClass : kMarkClasses) {
      bool blocked = false;
      for (size_t i = 0; i < count; ++i) {
        const AnselMark& mark = kMarks[marks[i] - kFirstMark];
        if (mark.combiningClass != combiningClass) continue;
        char32_t both = blocked ? 0 : composed(letter, mark.codePoint);
        if (both != 0) {
          letter = both;
        } else {
          blocked = true;
          if (write) appendUtf8(out, mark.codePoint);
        }
      }
    }
    return letter;
  };
  appendUtf8(out, walk(false));
  walk(true);
}

// Marks with no letter after them (at the end of a field) are set on a
// no-break space, the carrier Unicode gives a mark that has no letter, so
// that they neither vanish nor join whatever text the caller puts next.
constexpr char32_t kMarkCarrier = 0x00A0;

void appendFromAnsel(const unsigned char* p, size_t n, std::string& out) {
  appendAsciiAnd(p, n, out, [&](size_t i) {
    const size_t marks = i;
    while (i < n && isAnselMark(p[i])) ++i;
    if (i == marks) {
      appendUtf8(out, anselCharacter(p[i]));
      return i + 1;
    }
    const size_t markCount = i - marks;
    const char32_t base = i < n ? anselCharacter(p[i++]) : kMarkCarrier;
    appendAnselCluster(p + marks, markCount, base, out);
    return i;
  });
}

// ---- Single-byte code pages -----------------------------------------------
//
// Windows-1252, CP437 and Mac Roman are ASCII below 0x80.  What the upper
// 128 bytes mean comes from glibc's converters: each is opened once, asked
// for all 128 bytes, and closed; decoding then looks the bytes up.  A byte
// the converter refuses (Windows-1252 leaves five unassigned), or every byte
// when the converter is missing, decodes as U+FFFD.

struct UpperHalf {
  char utf8[128][4];
  uint8_t length[128];
};

UpperHalf upperHalfOf(const char* iconvName) {
  UpperHalf half{};
  iconv_t converter = iconv_open("UTF-8", iconvName);
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const int slot = byte - 0x80;
    char in = static_cast<char>(byte);
    char* inAt = &in;
    size_t inLeft = 1;
    char* outAt = half.utf8[slot];
    size_t outLeft = sizeof half.utf8[slot];
    if (converter == reinterpret_cast<iconv_t>(-1) ||
        iconv(converter, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1)) {
      std::string replacement;
      appendUtf8(replacement, kReplacementChar);
      replacement.copy(half.utf8[slot], replacement.size());
      outAt = half.utf8[slot] + replacement.size();
    }
    half.length[slot] = static_cast<uint8_t>(outAt - half.utf8[slot]);
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  return half;
}

// Each converter is asked the first time its set is decoded, and only then.
const UpperHalf& upperHalf(Charset charset) {
  if (charset == Charset::Cp437) {
    static const UpperHalf cp437 = upperHalfOf("IBM437");
    return cp437;
  }
  if (charset == Charset::MacRoman) {
    static const UpperHalf macRoman = upperHalfOf("MACINTOSH");
    return macRoman;
  }
  static const UpperHalf windows1252 = upperHalfOf("CP1252");
  return windows1252;
}

void appendFromSingleByte(const unsigned char* p, size_t n, const UpperHalf& half, std::string& out) {
  appendAsciiAnd(p, n, out, [&](size_t i) {
    out.append(half.utf8[p[i] - 0x80], half.length[p[i] - 0x80]);
    return i + 1;
  });
}

// ---- Detection ------------------------------------------------------------

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The level, tag and value of one GEDCOM line; level -1 when the line has
// none.
struct HeaderLine {
  int level = -1;
  std::string_view tag;
  std::string_view value;
};

HeaderLine parseHeaderLine(std::string_view line) {
  HeaderLine parsed;
  line = trimmed(line);
  size_t digits = 0;
  while (digits < line.size() && digits < 2 && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0) return parsed;
  parsed.level = line[0] - '0';
  if (digits == 2) parsed.level = parsed.level * 10 + (line[1] - '0');
  line = trimmed(line.substr(digits));
  if (!line.empty() && line[0] == '@') {  // a cross-reference id before the tag
    line = trimmed(line.substr(std::min(line.find(' '), line.size())));
  }
  size_t tagEnd = std::min(line.find_first_of(" \t"), line.size());
  parsed.tag = line.substr(0, tagEnd);
  parsed.value = trimmed(line.substr(tagEnd));
  return parsed;
}

struct HeaderFacts {
  Charset declared = Charset::Undeclared;
  bool gedcom7 = false;
};

// Reads the header record at the start of text, up to the next record.
HeaderFacts readHeader(std::string_view text) {
  HeaderFacts facts;
  bool first = true;
  bool underGedc = false;
  while (!text.empty()) {
    size_t end = std::min(text.find_first_of("\r\n"), text.size());
    HeaderLine line = parseHeaderLine(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.level < 0) continue;  // a blank line, or one with no level
    if (first) {
      if (line.level != 0 || line.tag != "HEAD") return facts;
      first = false;
      continue;
    }
    if (line.level == 0) break;
    if (line.level == 1) {
      underGedc = line.tag == "GEDC";
      if (line.tag == "CHAR") facts.declared = charsetFromName(line.value);
    } else if (line.level == 2 && underGedc && line.tag == "VERS" && !line.value.empty() &&
               line.value[0] == '7') {
      facts.gedcom7 = true;
    }
  }
  return facts;
}

// How much of a UTF-16 file is decoded to look for its header in.
constexpr size_t kUtf16HeaderBytes = 64 * 1024;

}  // namespace

Charset charsetFromName(std::string_view name) {
  std::string upper(trimmed(name));
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  struct Named {
    const char* name;
    Charset charset;
  };
  static constexpr Named kNames[] = {
      {"UTF-8", Charset::Utf8},        {"UTF8", Charset::Utf8},
      {"UNICODE", Charset::Utf16Le},   {"UTF-16", Charset::Utf16Le},
      {"UTF16", Charset::Utf16Le},     {"ANSEL", Charset::Ansel},
      {"ANSI", Charset::Windows1252},  {"IBMPC", Charset::Cp437},
      {"IBM PC", Charset::Cp437},      {"MACINTOSH", Charset::MacRoman},
      {"MAC", Charset::MacRoman},      {"ASCII", Charset::Ascii},
  };
  for (const Named& named : kNames) {
    if (upper == named.name) return named.charset;
  }
  return Charset::Undeclared;
}

const char* charsetName(Charset charset) {
  switch (charset) {
    case Charset::Utf8: return "UTF-8";
    case Charset::Utf16Le: return "UTF-16LE";
    case Charset::Utf16Be: return "UTF-16BE";
    case Charset::Ansel: return "ANSEL";
    case Charset::Windows1252: return "Windows-1252";
    case Charset::Cp437: return "CP437";
    case Charset::MacRoman: return "Mac Roman";
    case Charset::Ascii: return "ASCII";
    case Charset::Undeclared: break;
  }
  return "undeclared";
}

bool isValidUtf8(std::string_view bytes, bool endMayCut) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    i += asciiRun(p + i, n - i);
    if (i == n) break;
    Utf8Step step = readUtf8(p + i, n - i);
    if (!step.valid) return endMayCut && step.cut;
    i += step.length;
  }
  return true;
}

DetectedCharset detectCharset(std::string_view fileStart) {
  DetectedCharset detected;
  const auto* p = reinterpret_cast<const unsigned char*>(fileStart.data());
  const size_t n = fileStart.size();
  Charset fromBytes = Charset::Undeclared;
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
    fromBytes = Charset::Utf8;
    detected.bomLength = 3;
  } else if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
    fromBytes = Charset::Utf16Le;
    detected.bomLength = 2;
  } else if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    fromBytes = Charset::Utf16Be;
    detected.bomLength = 2;
  } else if (n >= 2 && (p[0] == 0) != (p[1] == 0)) {
    // "0 HEAD" in UTF-16 with no mark: the zero byte tells the order.
    fromBytes = p[1] == 0 ? Charset::Utf16Le : Charset::Utf16Be;
  }
  const std::string_view body = fileStart.substr(detected.bomLength);

  HeaderFacts header;
  if (fromBytes == Charset::Utf16Le || fromBytes == Charset::Utf16Be) {
    std::string text;
    appendUtf8(fromBytes, body.substr(0, kUtf16HeaderBytes), text);
    header = readHeader(text);
    if (header.declared == Charset::Utf16Le) header.declared = fromBytes;
  } else {
    header = readHeader(body);
  }
  detected.declared = header.declared;

  if (fromBytes != Charset::Undeclared) {
    detected.charset = fromBytes;
  } else if (header.gedcom7) {
    detected.charset = Charset::Utf8;
  } else {
    switch (header.declared) {
      case Charset::Utf8:
      case Charset::Ansel:
      case Charset::Windows1252:
      case Charset::Cp437:
      case Charset::MacRoman:
        detected.charset = header.declared;
        break;
      default:  // ASCII, UNICODE in 8-bit bytes, nothing or a set unknown
        detected.byContent = true;
        detected.charset = isValidUtf8(body, true) ? Charset::Utf8 : Charset::Windows1252;
        break;
    }
  }
  return detected;
}

void appendUtf8(Charset charset, std::string_view bytes, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  switch (charset) {
    case Charset::Utf8:
    case Charset::Undeclared:
      appendFromUtf8(p, n, out);
      return;
    case Charset::Utf16Le:
    case Charset::Utf16Be:
      appendFromUtf16(p, n, charset == Charset::Utf16Be, out);
      return;
    case Charset::Ansel:
      appendFromAnsel(p, n, out);
      return;
    case Charset::Windows1252:
    case Charset::Ascii:
    case Charset::Cp437:
    case Charset::MacRoman:
      appendFromSingleByte(p, n, upperHalf(charset), out);
      return;
  }
}

size_t wholeCharacterBytes(Charset charset, std::string_view bytes) {
  size_t n = bytes.size();
  switch (charset) {
    case Charset::Utf8:
    case Charset::Undeclared:
      return utf8FitBytes(bytes, n);
    case Charset::Utf16Le:
    case Charset::Utf16Be:
      return n - n % 2;  // a high surrogate cut from its partner decodes as U+FFFD
    case Charset::Ansel:
      while (n > 0 && isAnselMark(static_cast<unsigned char>(bytes[n - 1]))) --n;
      return n;
    default:
      return n;
  }
}
