// Character sets: finding a file's set from its first bytes and header, and
// decoding fields to UTF-8, one table of byte sequences per set.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"
#include "text/charset.h"

using namespace std::string_view_literals;

namespace {

// Both views look at string literals. A literal without the sv suffix is measured up to its first
// zero byte, so a case whose bytes hold zeros, as the UTF-16 ones do, needs the suffix or it would
// test only its beginning.
struct DecodeCase {
  std::string_view bytes;
  std::string_view utf8;
};

// Decodes each case after some text already in the string: the decoder
// appends and leaves what was there alone.
void expectDecodes(Charset charset, const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& c : cases) {
    std::string out = "<";
    appendUtf8(charset, c.bytes, out);
    EXPECT_EQ('<' + std::string(c.utf8), out) << charsetName(charset) << " bytes of " << c.utf8;
  }
}

TEST(Charset, Utf8PassesThroughAndReplacesEachBadSequence) {
  expectDecodes(Charset::Utf8, {
      {"", ""},
      {"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80", "Müller € 😀"},
      {"a\x80" "b", "a\uFFFDb"},               // stray continuation byte
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong '/'
      {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},  // overlong, three bytes
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82x", "\uFFFDx"},                // one mark for the whole broken start
      {"x\xF0\x9F\x98", "x\uFFFD"},            // cut at the end
      {"\xFF\xFE", "\uFFFD\uFFFD"},
  });
  EXPECT_TRUE(isValidUtf8("M\xC3\xBCller"));
  EXPECT_FALSE(isValidUtf8("M\xFCller"));
  EXPECT_FALSE(isValidUtf8("x\xE2\x82"));
  EXPECT_TRUE(isValidUtf8("x\xE2\x82", true));
  EXPECT_FALSE(isValidUtf8("x\xE2\x28", true));  // wrong, not cut
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80", true));
  // Long runs of ASCII are passed over in words: a byte at any place of
  // one still counts.
  for (size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    EXPECT_FALSE(isValidUtf8(text.substr(0, at) + "\xFC" + text)) << at;
    EXPECT_TRUE(isValidUtf8(text.substr(0, at) + "\xC3\xBC" + text)) << at;
  }
}

// The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate without its
// partner costs one mark, and the unit after it is still decoded by itself.
TEST(Charset, Utf16BothByteOrders) {
  expectDecodes(Charset::Utf16Le, {
      {"M\0\xFC\0l\0"sv, "Mül"},
      {"\x3D\xD8\x00\xDE"sv, "😀"},           // a surrogate pair
      {"\x3D\xD8" "a\0"sv, "\uFFFDa"},        // high surrogate alone
      {"\x00\xDE"sv, "\uFFFD"},               // low surrogate alone
      {"a\0b"sv, "a\uFFFD"},                  // odd last byte
  });
  expectDecodes(Charset::Utf16Be, {
      {"\0M\0\xFC"sv, "Mü"},
      {"\xD8\x3D\xDE\x00"sv, "😀"},
  });
}

// Each byte here gives one character and waits for nothing. The mapping is not reversible: C7 and
// CF both give ß.
TEST(Charset, AnselSpacingCharacters) {
  expectDecodes(Charset::Ansel, {
      {"Smith, John", "Smith, John"},
      {"\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8", "ŁØĐÞÆŒʹ·"},
      {"\xA9\xAA\xAB\xAC\xAD\xAE\xB0", "♭®±ƠƯʼʻ"},
      {"\xB1\xB2\xB3\xB4\xB5\xB6\xB7\xB8", "łøđþæœʺı"},
      {"\xB9\xBA\xBC\xBD\xBE\xBF\xC0", "£ðơư□■°"},
      {"\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xCD\xCE\xCF", "ℓ℗©♯¿¡ß€eoß"},
      {"\x80\xAF\xBB\xC9\xFC", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // unassigned
  });
}

// ANSEL writes marks before their letter and Unicode after it, so marks are held back until the
// letter is known. They then compose as in Unicode normalization: a mark that stays uncomposed
// blocks later ones of its own combining class (candrabindu and acute) but not one of another
// class (cedilla). Marks with no letter left in the field go on a no-break space, U+00A0.
TEST(Charset, AnselMarksComposeWithTheLetterAfterThem) {
  expectDecodes(Charset::Ansel, {
      {"M\xE8uller", "Müller"},
      {"\xE2" "E\xE1" "a\xE3o\xE4n\xE9s\xEA" "A\xF0" "c\xF1" "e", "ÉàôñšÅçę"},
      {"\xEEo\xE5o\xE6g\xE7z\xF2h\xE0" "a\xF7s", "őōğżḥảș"},
      {"\xE2\xA2\xE2\xB5", "Ǿǽ"},                       // marks on ANSEL's own letters
      {"\xE8\xE2u", "ǘ"},                               // two marks, both composed
      {"\xF2\xE3" "a", "ậ"},                            // below and above...
      {"\xE3\xF2" "a", "ậ"},                            // ...in either order
      {"\xE2\xF0" "c", "ḉ"},                            // cedilla composes first
      {"\xE8q", "q\u0308"},                             // no precomposed letter
      {"\xEF\xE2" "a", "a\u0310\u0301"},                // acute blocked by candrabindu
      {"\xEF\xF0" "c", "ç\u0310"},                      // cedilla not blocked
      {"\xEB" "t\xECs", "t\uFE20s\uFE21"},              // ligature halves
      {"\xE2 x", " \u0301x"},                           // a mark on a space
      {"\xE2\x80", "\uFFFD\u0301"},                     // on an unassigned byte
      {"Jos\xE2", "Jos\u00A0\u0301"},                   // at the end of a field
      {"\xE8\xE2", "\u00A0\u0308\u0301"},
  });
}

// The same byte differs by set: 81 is ü in Cp437 but unassigned in Windows-1252, and 9F is ü in
// MacRoman but Ÿ in Windows-1252.
TEST(Charset, SingleByteCodePages) {
  expectDecodes(Charset::Windows1252, {
      {"M\xFCller \x80 \x9F\xE9", "Müller € Ÿé"},
      {"\x81\x8D\x8F\x90\x9D", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // unassigned
  });
  // A byte above 7F in text called ASCII is not replaced: E9 gives é, as it does in Windows-1252.
  expectDecodes(Charset::Ascii, {{"plain", "plain"}, {"Jos\xE9", "José"}});
  expectDecodes(Charset::Cp437, {{"M\x81ller \x9C \xE1", "Müller £ ß"}, {"\x80\xA4", "Çñ"}});
  expectDecodes(Charset::MacRoman, {{"M\x9Fller \x8E \xA7", "Müller é ß"}, {"\x80\xBF", "Äø"}});
}

// Case and surrounding blanks do not matter. An unknown name gives the same answer as an empty
// one, Undeclared, and "UNICODE" gives Utf16Le whatever the file's real byte order; detectCharset
// settles that from the bytes.
TEST(Charset, Names) {
  struct Named {
    std::string_view name;
    Charset charset;
  };
  for (const Named& n : std::vector<Named>{
           {"UTF-8", Charset::Utf8},        {"utf8", Charset::Utf8},
           {"UNICODE", Charset::Utf16Le},   {"Ansel", Charset::Ansel},
           {" ANSI ", Charset::Windows1252}, {"IBMPC", Charset::Cp437},
           {"IBM PC", Charset::Cp437},      {"Macintosh", Charset::MacRoman},
           {"MAC", Charset::MacRoman},      {"ascii", Charset::Ascii},
           {"LATIN1", Charset::Undeclared}, {"", Charset::Undeclared},
       }) {
    EXPECT_EQ(n.charset, charsetFromName(n.name)) << n.name;
  }
}

// The cases fix an order of precedence: a byte order mark, then version 7 under GEDC, then a CHAR
// line the bytes do not contradict, and last the bytes themselves, UTF-8 if they are valid as that
// and Windows-1252 if not.
TEST(Charset, Detection) {
  struct Case {
    const char* what;
    std::string_view bytes;
    Charset charset;
    // What the CHAR line in the header names, kept even when it is overruled: a file with a UTF-8
    // mark and "CHAR ANSI" has charset Utf8 and declared Windows1252.
    Charset declared;
    size_t bomLength;
  };
  using C = Charset;
  // The UTF-16 literals are split before a digit because an octal escape takes up to three digits:
  // "\01" would be one byte, not a zero and a "1".
  const std::vector<Case> cases = {
      {"ANSEL", "0 HEAD\n1 CHAR ANSEL\n0 TRLR\n", C::Ansel, C::Ansel, 0},
      {"value case-blind, CR LF", "0 HEAD\r\n1 SOUR X\r\n1 CHAR ansel\r\n", C::Ansel, C::Ansel, 0},
      {"CR alone", "0 HEAD\r1 CHAR IBM PC\r0 TRLR\r", C::Cp437, C::Cp437, 0},
      {"indented lines", "0 HEAD\n  1 CHAR MAC\n", C::MacRoman, C::MacRoman, 0},
      {"ANSI", "0 HEAD\n1 CHAR ANSI\n", C::Windows1252, C::Windows1252, 0},
      {"UTF-8 over bad bytes", "0 HEAD\n1 CHAR UTF8\n1 NOTE \xFC\n", C::Utf8, C::Utf8, 0},
      {"UTF-8 mark beats CHAR", "\xEF\xBB\xBF" "0 HEAD\n1 CHAR ANSI\n", C::Utf8, C::Windows1252, 3},
      {"UTF-16LE mark", "\xFF\xFE" "0\0 \0H\0E\0A\0D\0\n\0" "1\0 \0C\0H\0A\0R\0 \0U\0N\0I\0C\0O\0D\0E\0\n\0"sv,
       C::Utf16Le, C::Utf16Le, 2},
      {"UTF-16BE no mark", "\0" "0\0 \0H\0E\0A\0D\0\n\0" "1\0 \0C\0H\0A\0R\0 \0U\0N\0I\0C\0O\0D\0E"sv,
       C::Utf16Be, C::Utf16Be, 0},
      {"UNICODE in UTF-8 bytes", "0 HEAD\n1 CHAR UNICODE\n1 NOTE \xC3\xBC\n", C::Utf8, C::Utf16Le, 0},
      {"UNICODE in 8-bit bytes", "0 HEAD\n1 CHAR UNICODE\n1 NOTE \xFC\n", C::Windows1252, C::Utf16Le, 0},
      {"GEDCOM 7", "0 HEAD\n1 GEDC\n2 VERS 7.0\n1 CHAR ANSI\n", C::Utf8, C::Windows1252, 0},
      {"VERS 7 not under GEDC", "0 HEAD\n1 SOUR X\n2 VERS 7.0\n1 NOTE \xE9\n", C::Windows1252, C::Undeclared, 0},
      {"undeclared, UTF-8 bytes", "0 HEAD\n0 @I1@ INDI\n1 NAME M\xC3\xBCller\n", C::Utf8, C::Undeclared, 0},
      {"undeclared, 8-bit bytes", "0 HEAD\n0 @I1@ INDI\n1 NAME M\xFCller\n", C::Windows1252, C::Undeclared, 0},
      {"undeclared, cut by the range", "0 HEAD\n1 NOTE \xC3", C::Utf8, C::Undeclared, 0},
      {"unknown set", "0 HEAD\n1 CHAR LATIN1\n1 NOTE \xE9\n", C::Windows1252, C::Undeclared, 0},
      {"ASCII, only ASCII", "0 HEAD\n1 CHAR ASCII\n", C::Utf8, C::Ascii, 0},
      {"ASCII with 8-bit bytes", "0 HEAD\n1 CHAR ASCII\n1 NOTE Jos\xE9\n", C::Windows1252, C::Ascii, 0},
      {"CHAR after the header", "0 HEAD\n0 @S1@ SUBM\n1 CHAR ANSEL\n", C::Utf8, C::Undeclared, 0},
      {"no header first", "0 @I1@ INDI\n1 CHAR ANSEL\n", C::Utf8, C::Undeclared, 0},
      {"empty", "", C::Utf8, C::Undeclared, 0},
  };
  for (const Case& c : cases) {
    DetectedCharset detected = detectCharset(c.bytes);
    EXPECT_EQ(c.charset, detected.charset) << c.what;
    EXPECT_EQ(c.declared, detected.declared) << c.what;
    EXPECT_EQ(c.bomLength, detected.bomLength) << c.what;
  }
}

// Only the undeclared fallback decides by the bytes, so only then can the
// rest of a file beyond the start given change the answer.
TEST(Charset, WhetherTheBytesDecided) {
  EXPECT_TRUE(detectCharset("0 HEAD\n1 NOTE \xC3\xBC\n").byContent);
  // ASCII is declared here, yet FC cannot be ASCII, so the choice falls to the bytes just as
  // without a CHAR line.
  EXPECT_TRUE(detectCharset("0 HEAD\n1 CHAR ASCII\n1 NOTE \xFC\n").byContent);
  EXPECT_FALSE(detectCharset("0 HEAD\n1 CHAR UTF-8\n").byContent);
  EXPECT_FALSE(detectCharset("0 HEAD\n1 CHAR ANSEL\n").byContent);
  EXPECT_FALSE(detectCharset("0 HEAD\n1 GEDC\n2 VERS 7.0\n").byContent);
  EXPECT_FALSE(detectCharset("\xEF\xBB\xBF" "0 HEAD\n").byContent);
}

// The result is how many leading bytes can be decoded now without changing the outcome once more
// text arrives. An ANSEL mark at the end must wait for its letter, so "M" E8 gives 1; decoded at
// once, the mark would land on a no-break space. E8 in Cp437 is an ordinary character and counts.
// Undeclared is cut like UTF-8.
TEST(Charset, WholeCharactersOfCutText) {
  using C = Charset;
  const struct {
    Charset charset;
    std::string_view bytes;
    size_t whole;
  } cases[] = {
      {C::Utf8, "M\xC3\xBC", 3},         {C::Utf8, "M\xC3", 1},
      {C::Utf8, "\xE6\x9D", 0},          {C::Undeclared, "ab\xF0\x9F\x98", 2},
      {C::Ansel, "M\xE8u", 3},            {C::Ansel, "M\xE8", 1},
      {C::Ansel, "Mu\xE8\xE2", 2},        {C::Ansel, "\xB2", 1},  // a spacing letter
      {C::Utf16Le, "a\0b"sv, 2},            {C::Windows1252, "M\xFC", 2},
      {C::Cp437, "\x81\xE8", 2},          {C::MacRoman, "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wholeCharacterBytes(c.charset, c.bytes), c.whole) << charsetName(c.charset) << " "
                                                                 << c.bytes;
  }
}

// The real exported files: each declares its set, and the set found is the
// one declared (washington.ged's "ANSI" file is pure ASCII; TGC55CLF.ged's
// ANSEL letters all compose).
TEST(Charset, RealFiles) {
  const std::string data = sharedDataDir();
  if (data.empty()) GTEST_SKIP() << "no ../shared/data";
  struct Expected {
    const char* file;
    Charset charset;
    size_t bomLength;
  };
  for (const Expected& e : std::vector<Expected>{
           {"bach.ged", Charset::Utf8, 0},          {"kennedy.ged", Charset::Utf8, 3},
           {"washington.ged", Charset::Windows1252, 0}, {"shakespeare.ged", Charset::Utf8, 0},
           {"sample.ged", Charset::Utf8, 0},        {"555SAMPLE.GED", Charset::Utf8, 3},
           {"MINIMAL555.GED", Charset::Utf8, 3},    {"TGC55CLF.ged", Charset::Ansel, 0},
       }) {
    const std::string bytes = readFile(data + "/" + e.file);
    DetectedCharset detected = detectCharset(bytes);
    EXPECT_EQ(e.charset, detected.charset) << e.file;
    // One expected value serves both checks, so a file whose declaration is overruled cannot be
    // listed here.
    EXPECT_EQ(e.charset, detected.declared) << e.file;
    EXPECT_EQ(e.bomLength, detected.bomLength) << e.file;
    std::string text;
    // The byte order mark is only measured by detectCharset; the caller takes it off before
    // decoding.
    appendUtf8(detected.charset, std::string_view(bytes).substr(detected.bomLength), text);
    EXPECT_TRUE(isValidUtf8(text)) << e.file;
    // Valid UTF-8 alone would prove little, as replacement marks are valid too; their absence
    // shows that every byte had a meaning in the detected set.
    EXPECT_EQ(std::string::npos, text.find("\uFFFD")) << e.file;
  }
}

}  // namespace
