#include "text/utf8.h"

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

uint32_t unitAt(const unsigned char* p, Utf16Order order) {
  return order == Utf16Order::kLittle ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
}

// The bytes a character claims by its first byte: 1 for ASCII, a stray
// continuation byte or an invalid lead.
size_t claimedBytes(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  return 1;
}

}  // namespace

size_t utf8CharBytes(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  size_t claimed = claimedBytes(static_cast<unsigned char>(text[at]));
  // The first byte is taken unconditionally, so the result is at least 1 inside the text and the
  // loops that advance by it end.
  size_t end = at + 1;
  while (end < text.size() && end - at < claimed && isContinuation(text[end])) ++end;
  return end - at;
}

size_t utf8Length(std::string_view text) {
  size_t chars = 0;
  for (size_t at = 0; at < text.size(); at += utf8CharBytes(text, at)) ++chars;
  return chars;
}

size_t utf8PrefixBytes(std::string_view text, size_t chars) {
  size_t at = 0;
  for (; chars > 0 && at < text.size(); --chars) at += utf8CharBytes(text, at);
  return at;
}

size_t utf8FitBytes(std::string_view text, size_t maxBytes) {
  if (maxBytes >= text.size()) {
    // Only the last character can be cut off.  It starts at the last byte
    // that is no continuation (no character takes such a byte in), at most
    // four from the end: one further back ends before the last byte.
    const size_t n = text.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
      const unsigned char c = static_cast<unsigned char>(text[n - back]);
      if (!isContinuation(c)) return back < claimedBytes(c) ? n - back : n;
    }
    return n;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t bytes = utf8CharBytes(text, at);
    bool cutOff = at + bytes == text.size() &&
                  bytes < claimedBytes(static_cast<unsigned char>(text[at]));
    if (cutOff || at + bytes > maxBytes) break;
    at += bytes;
  }
  return at;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example, 0xE9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

size_t decodeUtf16(const unsigned char* p, size_t n, Utf16Order order, uint32_t& cp) {
  if (n < 2) return 0;
  uint32_t unit = unitAt(p, order);
  cp = unit;
  if (unit < 0xD800 || unit > 0xDFFF) return 2;
  // Set before the checks below, so both early returns report an unpaired surrogate, and the
  // following unit is left for the next call.
  cp = kReplacementChar;
  if (unit > 0xDBFF || n < 4) return 2;  // a low surrogate first, or no room for its partner
  uint32_t low = unitAt(p + 2, order);
  if (low < 0xDC00 || low > 0xDFFF) return 2;
  // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
  cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  return 4;
}

bool hasControlBytes(std::string_view text) {
  for (char c : text) {
    if (isControlByte(c)) return true;
  }
  return false;
}

std::string withControlsShown(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (isControlByte(c)) {
      appendUtf8(shown, kReplacementChar);
    } else {
      shown += c;
    }
  }
  return shown;
}
