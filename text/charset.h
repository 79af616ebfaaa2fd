// The character sets a GEDCOM file may be written in, how a file's set is
// found, and decoding a field's bytes in that set to UTF-8.
//
// Detection looks at the file's first bytes (a byte-order mark, or the
// zero bytes of UTF-16 text) and at what the header record declares:
//
//   0 HEAD
//   1 CHAR ANSEL            the value, case-blind, names the set
//   1 GEDC
//   2 VERS 7.0              GEDCOM 7 is always UTF-8
//
// The order of evidence, strongest first: a byte-order mark; UTF-16 text
// seen in the first two bytes; GEDCOM 7; the CHAR value.  A file that
// declares no set we know, declares ASCII or declares UNICODE in 8-bit
// bytes is read as UTF-8 when all of its bytes are valid UTF-8, else as
// Windows-1252.  A declaration of UTF-8 is believed even when bytes break
// it: each bad sequence shows as U+FFFD.
//
// Decoding is meant to be called per field (a name, a date, a place), many
// millions of times on a large file: it appends to the caller's string and
// allocates only when that string must grow.  It never fails: a byte or
// sequence with no meaning in its set becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class Charset {
  Utf8,
  Utf16Le,
  Utf16Be,
  Ansel,        // ANSI/NISO Z39.47, diacritics before their letter
  Windows1252,  // GEDCOM's "ANSI"
  Cp437,        // GEDCOM's "IBMPC", the IBM PC's code page
  MacRoman,     // GEDCOM's "MACINTOSH"
  Ascii,        // bytes above 0x7F decode as in Windows-1252
  Undeclared,   // no set named, or one we do not know; never decoded with
};

struct DetectedCharset {
  Charset charset = Charset::Utf8;         // the set to decode with, never Undeclared
  Charset declared = Charset::Undeclared;  // what the header's CHAR names
  size_t bomLength = 0;                    // byte-order mark to skip at the file's start
  // The set was chosen by whether the bytes given are valid UTF-8 (nothing
  // else decided it): a caller that gave only the file's start may check
  // the rest.
  bool byContent = false;
};

// fileStart: the file's bytes from its first, as many as the caller has.
// The header is looked for in them; the undeclared fallback checks all of
// them for valid UTF-8 (a character cut by the end of the range counts as
// valid), so the whole file gives the surest answer.
DetectedCharset detectCharset(std::string_view fileStart);

// The set a CHAR value names, case-blind, surrounding blanks ignored:
// UTF-8/UTF8, UNICODE/UTF-16/UTF16 (as Utf16Le; the bytes give the order),
// ANSEL, ANSI, IBMPC/IBM PC, MACINTOSH/MAC, ASCII; else Undeclared.
Charset charsetFromName(std::string_view name);

// The set's usual name, for messages: "UTF-8", "ANSEL", "Windows-1252"...
const char* charsetName(Charset charset);

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).  With endMayCut, a sequence that is correct so
// far but cut off by the end of the range is accepted.
bool isValidUtf8(std::string_view bytes, bool endMayCut = false);

// Appends bytes, decoded from charset, to out as UTF-8.  Undeclared decodes
// as UTF-8.  For UTF-16, bytes must start on a code unit; an odd last byte
// becomes U+FFFD.
void appendUtf8(Charset charset, std::string_view bytes, std::string& out);

// The byte length of the longest start of bytes that ends at a character
// boundary of charset, for text cut off at a fixed length: a UTF-8
// character short of its bytes, an odd UTF-16 byte, and ANSEL diacritics
// whose letter was cut off are left out.
size_t wholeCharacterBytes(Charset charset, std::string_view bytes);
