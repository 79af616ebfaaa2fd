// Joining PDF files into one document.
//
// The chart book is drawn in parts, each a whole PDF of its own written by
// cairo (pages, fonts, named destinations), so that several parts can be
// drawn at once.  Each part is read, directly when it is of the form cairo
// writes, else with qpdf, whatever the form its writer chose (a classic
// cross-reference table, or object and cross-reference streams), and the
// objects its pages and destinations use are written out again,
// renumbered, one part after the other, its pages in their places in the
// book and with the links given for them.  The join then writes one page tree, one
// table of named destinations, the outline, the catalog and a
// cross-reference stream of its own.  A link names its destination
// ("chart17"), so it leads to its page whichever part holds it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream.h"
#include "render/pdfpart.h"

// A link of a page to a named destination: its area, the bounds of the
// page's PDF coordinates (from its bottom left) it covers.
struct PdfLink {
  double left, bottom, right, top;
  std::string dest;
};

struct PdfBookmark {
  std::string title;  // UTF-8
  std::string dest;   // a named destination of one of the parts
};

// Where an object of the joined file is: at an offset of the file, or
// packed in an object stream at an index.
struct PdfXrefEntry {
  int64_t offset = 0;  // 0: not written there
  int stream = 0;      // 0: in none
  int index = 0;
};

// Objects packed into one object stream at most.
constexpr int kObjectsPerStream = 200;

struct PdfJoin {
  Stream* out = nullptr;
  bool failed = false;  // a write failed
  std::string error;    // why a part could not be joined; empty when none failed
  int parts = 0;        // parts added
  int64_t offset = 0;   // bytes written
  std::vector<PdfXrefEntry> xref;     // by object number
  // The object stream being filled: its objects' numbers, its index of
  // numbers and offsets, and their texts.
  std::vector<int> packedObjects;
  std::string packedIndex, packed;
  int packedCount = 0;
  std::vector<int> pages;              // page objects, in order; 0: a place not filled
  // Names (their bytes) and destinations, in the order the parts gave them.
  std::vector<std::pair<std::string, std::string>> dests;
  std::vector<std::pair<std::string, std::string>> namedDests;  // "/name", destination
  int infoObject = 0;  // the first part's document information
  int versionMajor = 1, versionMinor = 5;  // the highest of the file's and its parts'
};

// Writes the file's header to out.
void pdfJoinBegin(PdfJoin& join, Stream* out);
// Adds the pages of the next part, read by pdfJoinReadPart, after those
// added so far; or, with places, each page k of the part at places[k] of
// the joined file (from 0), so that parts may hold pages of the book in
// any order: every place is filled once when the join is finished.  With
// links, page k of the part gets the links links[k] besides its own (a
// page of the part has no /Annots of its own then).  A part that was not
// read leaves the join's error, "part N: " and the part's.
void pdfJoinAddPart(PdfJoin& join, const PdfPart& part, const std::vector<int>& places = {},
                    const std::vector<std::vector<PdfLink>>& links = {});
// Reads the next part, a whole PDF, and adds its pages.
void pdfJoinAddPart(PdfJoin& join, const std::string& part);
// Writes the page tree, the destinations, the outline, the catalog and the
// cross-reference table.  False when anything failed since pdfJoinBegin:
// a write (join.failed) or a part that could not be read (join.error).
bool pdfJoinFinish(PdfJoin& join, const std::vector<PdfBookmark>& outline);

// Prints "Unable to join the chart book NAME: WHY\n" on standard error and
// ends the run with 255.
[[noreturn]] void pdfJoinFailure(const std::string& name, const std::string& why);
