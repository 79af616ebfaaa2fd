// Writing GEDCOM files in the shape that genealogy programs export them:
// a header and a submitter, individuals and families with their events,
// source and note records, and the trailer; every line ends in CR LF.
//
// Besides the lines the chart program reads (NAME, SEX, the events with
// DATE and PLAC, FAMS, FAMC, HUSB, WIFE, CHIL, MARR) each record carries
// the material it passes over: GIVN/SURN, source citations with pages,
// notes with CONC and CONT lines, occupations, _UID and CHAN stamps.  That
// material is most of the bytes of a real export, so it is most of the
// bytes here too.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/synthetic.h"
#include "platform/stream.h"

struct GedcomFile {
  Stream* stream = nullptr;
  std::string path;
  std::string buffer;  // lines not yet handed to the stream
  uint64_t seed = 0;
  uint32_t sourceCount = 1;  // "0 @S1@ SOUR" .. "0 @S<n>@ SOUR"
  uint32_t noteCount = 1;    // "0 @N1@ NOTE" .. "0 @N<n>@ NOTE"
  bool failed = false;
};

inline constexpr size_t kFlushSize = 1 << 20;

inline bool openGedcom(GedcomFile& f, const std::string& path, uint64_t seed) {
  f.path = path;
  f.seed = seed;
  f.stream = streamOpen(path, "wb");  // binary: the CR LF are written here
  f.buffer.reserve(kFlushSize + 4096);
  if (!f.stream) perror(path.c_str());
  return f.stream != nullptr;
}

inline void flushGedcom(GedcomFile& f) {
  if (!f.buffer.empty() && !streamWrite(f.stream, f.buffer.data(), f.buffer.size()))
    f.failed = true;
  f.buffer.clear();
}

// Closes the file; false, with the message printed, when any of it could
// not be written.
inline bool closeGedcom(GedcomFile& f) {
  flushGedcom(f);
  if (streamClose(f.stream) != 0) f.failed = true;
  f.stream = nullptr;
  if (f.failed) fprintf(stderr, "Unable to write to %s\n", f.path.c_str());
  return !f.failed;
}

inline void put(GedcomFile& f, const std::string& text) { f.buffer += text; }
inline void put(GedcomFile& f, const char* text) { f.buffer += text; }
inline void put(GedcomFile& f, int64_t n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  f.buffer.append(digits, end);
}
inline void endLine(GedcomFile& f) {
  f.buffer += "\r\n";
  if (f.buffer.size() >= kFlushSize) flushGedcom(f);
}
inline void line(GedcomFile& f, const char* text) {
  put(f, text);
  endLine(f);
}
inline void line(GedcomFile& f, const char* head, const std::string& value) {
  put(f, head);
  put(f, value);
  endLine(f);
}
// "1 FAMS @F12@" and the like.
inline void xrefLine(GedcomFile& f, const char* head, int64_t n) {
  put(f, head);
  put(f, n);
  put(f, "@");
  endLine(f);
}

// --- records ---

// fileName: the file's path; the header names the file without its directory.
inline void writeHeader(GedcomFile& f, const std::string& path) {
  const std::string fileName = path.substr(path.find_last_of('/') + 1);
  line(f, "0 HEAD");
  line(f, "1 SOUR FAMILYSYNTH");
  line(f, "2 NAME Synthetic family files for benchmarks");
  line(f, "2 VERS 1.0");
  line(f, "1 DEST ANY");
  line(f, "1 DATE 1 JAN 2024");
  line(f, "1 SUBM @U1@");
  line(f, "1 FILE ", fileName);
  line(f, "1 GEDC");
  line(f, "2 VERS 5.5");
  line(f, "2 FORM LINEAGE-LINKED");
  line(f, "1 CHAR ASCII");
  line(f, "0 @U1@ SUBM");
  line(f, "1 NAME Benchmark Submitter");
  line(f, "1 ADDR 1 Mill Lane");
  line(f, "2 CONT Amberstow, Eastvale");
  line(f, "2 CONT Westmark");
}

// A note as exports cut it: the first piece on the NOTE line, the rest on
// CONC lines (continued without a break) and CONT lines (a new line).
inline void writeNote(GedcomFile& f, int level, uint64_t value) {
  uint32_t pieces = 1 + below(value, 4);
  put(f, level);
  line(f, " NOTE ", noteText(value, 40 + below(mix64(value), 60)));
  for (uint32_t i = 1; i < pieces; ++i) {
    value = mix64(value + i);
    put(f, level + 1);
    line(f, chance(value, 70) ? " CONC " : " CONT ", noteText(value, 30 + below(value, 50)));
  }
}

inline void writeChange(GedcomFile& f, uint64_t value) {
  line(f, "1 CHAN");
  line(f, "2 DATE ", exactDate(value, 2015 + below(value, 9)));
  char time[16];
  snprintf(time, sizeof time, "%02u:%02u:%02u", below(mix64(value), 24),
           below(mix64(value + 1), 60), below(mix64(value + 2), 60));
  line(f, "3 TIME ", time);
}

inline void writeUid(GedcomFile& f, uint64_t value) {
  char uid[40];
  snprintf(uid, sizeof uid, "%016llX%016llX", static_cast<unsigned long long>(mix64(value)),
           static_cast<unsigned long long>(mix64(value + 1)));
  line(f, "1 _UID ", uid);
}

// One event with its date and place, sometimes a source citation with a
// page and a note.  key and salt pick the details.
inline void writeEvent(GedcomFile& f, const char* tag, uint64_t key, uint64_t salt, int year,
                       uint64_t region, uint32_t datePercent, uint32_t placePercent) {
  uint64_t v = draw(f.seed, key, salt);
  line(f, tag);
  if (chance(v, datePercent)) line(f, "2 DATE ", dateText(mix64(v + 1), year));
  if (chance(mix64(v + 2), placePercent))
    line(f, "2 PLAC ", placeName(f.seed, region, mix64(v + 3)));
  if (chance(mix64(v + 4), 12)) {
    xrefLine(f, "2 SOUR @S", 1 + below(mix64(v + 5), f.sourceCount));
    put(f, "3 PAGE vol. ");
    put(f, static_cast<int64_t>(1 + below(v, 9)));
    put(f, ", p. ");
    put(f, static_cast<int64_t>(1 + below(mix64(v + 6), 400)));
    endLine(f);
  }
  if (chance(mix64(v + 7), 3)) writeNote(f, 2, mix64(v + 8));
}

struct Individual {
  uint64_t key = 0;  // picks the details drawn for the record
  int64_t xref = 0;  // the record is "0 @I<xref>@ INDI"
  bool male = false;
  bool hasSexLine = true;  // false: the record has no SEX line
  std::string given, middle, surname;
  int birthYear = 0;
  bool died = false;  // living people have no DEAT and no BURI
  int deathYear = 0;
  uint64_t region = 0;                 // where the person's events took place
  int64_t parentFamily = 0;            // FAMC, 0 for none
  int64_t spouseFamilies[2] = {0, 0};  // FAMS, in order; 0 for none
};

inline void writeIndividual(GedcomFile& f, const Individual& p) {
  uint64_t v = draw(f.seed, p.key, 0x696E6469);
  put(f, "0 @I");
  put(f, p.xref);
  line(f, "@ INDI");

  put(f, "1 NAME ");
  put(f, p.given);
  if (!p.middle.empty()) {
    put(f, " ");
    put(f, p.middle);
  }
  put(f, " /");
  put(f, p.surname);
  put(f, "/");
  endLine(f);
  put(f, "2 GIVN ");
  put(f, p.given);
  if (!p.middle.empty()) {
    put(f, " ");
    put(f, p.middle);
  }
  endLine(f);
  line(f, "2 SURN ", p.surname);
  if (p.hasSexLine) line(f, p.male ? "1 SEX M" : "1 SEX F");

  if (chance(v, 88)) writeEvent(f, "1 BIRT", p.key, 1, p.birthYear, p.region, 92, 85);
  if (chance(mix64(v + 1), p.birthYear < 1900 ? 45 : 10))
    writeEvent(f, "1 CHR", p.key, 2, p.birthYear, p.region, 90, 90);
  if (p.died) {
    writeEvent(f, "1 DEAT", p.key, 3, p.deathYear, p.region + below(v, 2), 88, 70);
    if (chance(mix64(v + 2), 35)) writeEvent(f, "1 BURI", p.key, 4, p.deathYear, p.region, 60, 95);
  }
  if (p.birthYear < 2000 && chance(mix64(v + 3), 20))
    line(f, "1 OCCU ", kOccupations[below(mix64(v + 4), countOf(kOccupations))]);
  if (chance(mix64(v + 5), 6)) writeNote(f, 1, mix64(v + 6));
  if (chance(mix64(v + 7), 2)) xrefLine(f, "1 NOTE @N", 1 + below(mix64(v + 8), f.noteCount));
  if (chance(mix64(v + 9), 10)) xrefLine(f, "1 SOUR @S", 1 + below(mix64(v + 10), f.sourceCount));
  for (int64_t family : p.spouseFamilies)
    if (family) xrefLine(f, "1 FAMS @F", family);
  if (p.parentFamily) xrefLine(f, "1 FAMC @F", p.parentFamily);
  writeUid(f, mix64(v + 11));
  writeChange(f, mix64(v + 12));
}

struct FamilyRecord {
  uint64_t key = 0;
  int64_t xref = 0;     // the record is "0 @F<xref>@ FAM"
  int64_t husband = 0;  // xref numbers of the individuals, 0 for none
  int64_t wife = 0;
  std::vector<int64_t> children;
  int marriageYear = 0;
  uint64_t region = 0;
};

inline void writeFamily(GedcomFile& f, const FamilyRecord& fam) {
  uint64_t v = draw(f.seed, fam.key, 0x66616D69);
  put(f, "0 @F");
  put(f, fam.xref);
  line(f, "@ FAM");
  if (fam.husband) xrefLine(f, "1 HUSB @I", fam.husband);
  if (fam.wife) xrefLine(f, "1 WIFE @I", fam.wife);
  for (int64_t child : fam.children) xrefLine(f, "1 CHIL @I", child);
  if (fam.husband && fam.wife && chance(v, 85))
    writeEvent(f, "1 MARR", fam.key, 5, fam.marriageYear, fam.region, 90, 80);
  if (chance(mix64(v + 1), 3)) writeNote(f, 1, mix64(v + 2));
  writeUid(f, mix64(v + 3));
  writeChange(f, mix64(v + 4));
}

// The source and note records the individuals cite, and the trailer.
inline void writeSourcesNotesAndTrailer(GedcomFile& f) {
  for (uint32_t s = 1; s <= f.sourceCount; ++s) {
    uint64_t v = draw(f.seed, s, 0x736F7572);
    put(f, "0 @S");
    put(f, static_cast<int64_t>(s));
    line(f, "@ SOUR");
    put(f, "1 TITL Parish register of ");
    put(f, placeName(f.seed, below(v, 1 << 20), v));
    endLine(f);
    put(f, "1 AUTH ");
    put(f, givenName(mix64(v), chance(v, 50)));
    line(f, " ", surname(below(v, kSurnameCount)));
    put(f, "1 PUBL Copied by hand, ");
    put(f, static_cast<int64_t>(1890 + below(mix64(v + 1), 120)));
    endLine(f);
    if (chance(mix64(v + 2), 30)) writeNote(f, 1, mix64(v + 3));
  }
  for (uint32_t n = 1; n <= f.noteCount; ++n) {
    uint64_t v = draw(f.seed, n, 0x6E6F7465);
    put(f, "0 @N");
    put(f, static_cast<int64_t>(n));
    line(f, "@ NOTE ", noteText(v, 50));
    for (uint32_t i = 0, pieces = 1 + below(mix64(v), 5); i < pieces; ++i)
      line(f, "1 CONC  ", noteText(mix64(v + i + 1), 60));  // the blank is part of the text
  }
  line(f, "0 TRLR");
}
