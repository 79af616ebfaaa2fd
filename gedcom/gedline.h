// Reading a GEDCOM file line by line.  Nothing of GEDCOM is parsed beyond a
// line's level, its level-0 cross-reference and its value:
//
//   [blanks] level blanks [@name@ blanks] tag [blanks value]
//
// Lines end at LF, CR LF or a lone CR (all three are GEDCOM line ends); a
// byte 0x1A ends the data.  Every offset is a raw byte offset of the file.
//
// A file that begins with a UTF-16 byte order mark is read as the same text
// in UTF-8: lines are decoded as they are read, and their offsets are the
// raw offsets of the UTF-16 file at line starts, so the index of such a file
// is as valid as any.  A byte order mark is part of no line: the first line
// begins behind it.
//
// With --plain, every line of a byte file is decoded to UTF-8 as it is read,
// from the file's character set as text/charset.h finds it (a file that
// declares none is UTF-8 when all of its bytes are, else Windows-1252).
// Cross-references keep their bytes: the record index is built from the
// raw head lines, and the same index serves runs with and without --plain.
// Offsets stay raw, as for UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gedcom/gedchars.h"
#include "platform/stream.h"
#include "text/charset.h"

// How the bytes of a GEDCOM file are turned into lines, decided by
// openGedcom from the file's first bytes for every reader of the file.
enum class GedcomForm { kBytes, kUtf16Little, kUtf16Big };
struct GedcomText {
  GedcomForm form = GedcomForm::kBytes;
  int bomBytes = 0;  // length of the byte order mark the file begins with
  bool decodesLines = false;         // --plain, a byte file: lines decoded from
  Charset charset = Charset::Utf8;   // this set to UTF-8
};

// A GEDCOM file open for reading lines: its stream, its form, and where
// the line most recently asked of readGedLine begins (taken before the
// read, so also when no line followed).  The index stores that offset as
// the record's address; it is kept 64-bit so that the index can refuse
// offsets its 32-bit fields cannot hold rather than wrap them.  A reader
// belongs to one thread at a time; threads read at once each through a
// reader of its own (openSecondReader).
struct GedcomFile {
  Stream* stream = nullptr;  // nullptr: not open
  GedcomText text;
  int64_t lastLineOffset = 0;
  std::string decoded;  // the line decoder's room, reused from line to line
};

// Buffer sizes of the callers: the record readers and the record-head scan.
constexpr int kRecordLineSize = 256;
constexpr int kRecordHeadLineSize = 255;

// The bytes of text that a field of room bytes takes: in UTF-8 text
// (textIsUtf8) only whole characters.
size_t fittingBytes(std::string_view text, size_t room);

// Reads one line without its line feed into buf (size bytes); 1 when a line
// was read, 0 at the end of the data or at the trailer line (a line of
// fewer than 8 bytes as read, its line end counted as one byte, that holds
// "0 " and "TRLR").  A line longer than size - 1 bytes gives its first
// size - 1 bytes (in UTF-8 text, only the whole characters among them);
// the rest of it is passed over, so it never counts as a line of its own.
int readGedLine(GedcomFile& file, char* buf, int size);

// The level at cursor, or -1 when the line has none: leading blanks, then
// digits.  A level-0 line counts only when a "@" and a second "@" follow
// the digit, so "0 HEAD" and "0 TRLR" have no valid level.  With advance
// set and a valid level, cursor moves past the digits and the blanks after
// them.  Levels above kMaxLevel are taken as kMaxLevel: a line of absurd
// depth is passed over like any deep line.
constexpr int kMaxLevel = 32767;
int parseAnyLevel(const char*& cursor, bool advance);
// Most lines begin with one digit other than 0 and a blank: "1 NAME".
inline int parseLevel(const char*& cursor, bool advance) {
  const char* p = cursor;
  if (p[0] < '1' || p[0] > '9' || p[1] != ' ') return parseAnyLevel(cursor, advance);
  if (advance) cursor = skipGedBlanks(p + 2);
  return p[0] - '0';
}

// The value of a line of level 1 or more: what follows the level, the tag
// word and the blanks around them (possibly empty).
const char* gedValue(const char* line);

// Reads lines into buf (kRecordHeadLineSize bytes) up to the next record
// head, a line of level 0; 1 with the head in buf, 0 at the end of the data.
// file.lastLineOffset is then the offset of the head line.
int nextRecordHead(GedcomFile& file, char* buf);

// The record heads of the whole file, from its position 0, as a
// loop of nextRecordHead gives them: the same head lines (as read into a
// buffer of kRecordHeadLineSize bytes), the same offsets, the same end of
// the data.  The file is read in large raw pieces, by several threads on a
// large file, and the text rules are applied there; only lines that can
// be a head or the trailer are copied out.  onHead gets each head line and
// its offset, in file order, on the calling thread.
using RecordHeadFound = void (*)(const char* line, int64_t offset, void* context);
// scanThreads, when not -1, is the number of threads that scan besides the
// calling one, whatever the file's size.
void scanRecordHeads(GedcomFile& file, RecordHeadFound onHead, void* context,
                     int scanThreads = -1);

// The same, with each head taken apart on the thread that found it: its
// cross-reference (the text between its first two "@") and whether the
// rest of the line holds "INDI" or "FAM" anywhere.  A digest, when given,
// is called there too and may set the head's two digest numbers (say, hash
// values of the cross-reference); it must depend on the head alone, as it
// may run on any thread.  onHeads gets the heads in file order, a run of
// them at a time (those of one piece of the file); they and their lines
// last until it returns.
struct RecordHead {
  const char* line;
  int64_t offset;
  const char* xref;  // in line
  size_t xrefLength;
  bool individual;
  bool family;
  uint64_t digest[2];
};
using RecordHeadsTaken = void (*)(const RecordHead* heads, size_t count, void* context);
using RecordHeadDigest = void (*)(RecordHead& head);
void scanRecordHeadsTaken(GedcomFile& file, RecordHeadsTaken onHeads, void* context,
                          RecordHeadDigest digest = nullptr, int scanThreads = -1);

// About how many record heads the file holds, from the lines that begin
// with "0" in samples spread over it, for sizing what the heads fill;
// 0 for a small file or one of UTF-16 (which then fills them as it goes).
// Reads through the file's stream without moving it; a failed read only
// makes the estimate low.
int64_t estimateRecordHeads(const GedcomFile& file);

// The character set of the byte GEDCOM file open in s, as detectCharset
// finds it from the file's start; when only whether the bytes are valid
// UTF-8 decides, all of the file does (to its end or a Ctrl-Z): UTF-8 when
// every byte is, else Windows-1252.  Reads s from its start.
Charset gedcomFileCharset(Stream* s);

// Opens a GEDCOM file as a text stream for reading into file; false (file
// not open) when it cannot be opened or is not a regular file: a directory
// would read as an empty file, a device such as /dev/zero as lines without
// end, and a pipe blocks the open and cannot be positioned at its records.
//
// The open sets file.text from the file's first bytes, and textIsUtf8 (run
// state) from them and its header: the text is UTF-8 when the file begins
// with a UTF-8 or UTF-16 byte order mark, or when its HEAD record has
// "1 CHAR UTF-8" (or "UTF8", any case) or "2 VERS 7..." under "1 GEDC"
// (GEDCOM 7, which is always UTF-8).  With plain (--plain) the lines read are UTF-8
// whatever the file's set, and textIsUtf8 is always on.
// Without freshStream, the stream that read the header is the one handed
// back, at the file's start but still holding the bytes it read: for a
// caller that reads by offset (streamReadAt) or finds a change of the file
// itself, and so saves an open.
bool openGedcom(const std::string& path, bool plain, GedcomFile& file, bool freshStream = true);
// A second reader of the open file, for another thread: its own stream,
// the same form; false when the stream cannot be had.
bool openSecondReader(const GedcomFile& file, GedcomFile& reader);

// A second reader whose lines come from large stretches of the file held
// in memory: the lines readGedLine gives through a stream (the same bytes,
// cuts, offsets, trailer and end of the data), for a thread that reads
// many records one after the other, mostly within one stretch.  A byte
// file without --plain decoding is read so; any other through the stream.
// A failed read ends the lines as the end of the data would; its errno is
// kept for heldLinesError until the next seekHeldLines.
struct HeldLines {
  GedcomFile file;
  bool held = false;  // read from the stretches, not through the stream
  std::unique_ptr<char[]> bytes;  // the stretch, made at the first read
  int64_t start = 0;   // file offset of bytes[0]
  size_t size = 0;     // bytes held
  bool toEnd = false;  // the file ends at start + size
  int64_t next = 0;    // offset of the next line
  int error = 0;
};
bool openHeldLines(const GedcomFile& file, HeldLines& lines);
void closeHeldLines(HeldLines& lines);
// Positions the lines at offset; false when the stream cannot be.
bool seekHeldLines(HeldLines& lines, int64_t offset);
// As readGedLine; a line of a level above deepest that begins with its
// one digit and a blank (which can never be the trailer) is passed over
// unread, as a reader that looks at no such line would.
int readHeldLine(HeldLines& lines, char* buf, int size, int deepest = kMaxLevel);
int heldLinesError(const HeldLines& lines);
// Closes the file's stream; a file not open is left alone.
void closeGedcom(GedcomFile& file);
