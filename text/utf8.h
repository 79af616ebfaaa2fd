// Counting, cutting and padding UTF-8 text by characters (code points), and
// decoding UTF-16 into UTF-8.
//
// A character is its first byte together with the continuation bytes
// (10xxxxxx) that follow it, as many as the first byte claims at most.
// Malformed text is never refused: a stray continuation byte or an invalid
// first byte counts as a character of its own, so every byte belongs to
// exactly one character and a cut at a character boundary never splits a
// well-formed character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The byte length of the character that begins at text[at] (1 to 4; 0 at
// the end): its first byte and the continuation bytes that follow it, as
// many as the first byte claims at most.
size_t utf8CharBytes(std::string_view text, size_t at);
// The number of characters of text.
size_t utf8Length(std::string_view text);
// The byte length of the first chars characters of text (all of it when it
// has fewer).
size_t utf8PrefixBytes(std::string_view text, size_t chars);
// The byte length of the longest start of text that has at most maxBytes
// bytes and ends at a character boundary: a fixed byte field filled from
// text never ends in half a character.  text may itself be a piece cut
// from a longer text: a last character with fewer bytes than its first
// byte claims is taken as cut off, and left out.
size_t utf8FitBytes(std::string_view text, size_t maxBytes);

// Appends code point cp as UTF-8.
void appendUtf8(std::string& out, uint32_t cp);

// UTF-16 text, as files begin with its byte order mark: FF FE for
// little-endian, FE FF for big-endian.
enum class Utf16Order { kLittle, kBig };
constexpr uint32_t kReplacementChar = 0xFFFD;
// Decodes the code point whose units begin at p (n bytes available): sets
// cp and returns the bytes it took (2 or 4), or 0 when fewer than two bytes
// are left.  A surrogate without its partner (also one cut off by the end
// of the bytes) gives kReplacementChar and takes its own 2 bytes.
size_t decodeUtf16(const unsigned char* p, size_t n, Utf16Order order, uint32_t& cp);

// A C0 control character (0x00 to 0x1F) or DEL (0x7F).
constexpr bool isControlByte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
}
// Whether text holds a C0 control character or DEL.
bool hasControlBytes(std::string_view text);
// text with every C0 control character and DEL shown as U+FFFD: texts for
// screens, where an escape, a bell or a form feed would act, not show.
std::string withControlsShown(std::string_view text);
