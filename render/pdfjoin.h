// Joining PDF files written by cairo into one document.
//
// The chart book is drawn in parts, each a whole PDF of its own written by
// cairo (pages, fonts, links, named destinations), so that several parts
// can be drawn at once.  The join copies every part's objects, renumbered,
// and writes one page tree, one table of named destinations, the outline,
// the catalog and a cross-reference table of its own.  A link names its
// destination ("chart17"), so it leads to its page whichever part holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

struct PdfBookmark {
  std::string title;  // UTF-8
  std::string dest;   // a named destination of one of the parts
};

struct PdfJoin {
  Stream* out = nullptr;
  bool failed = false;  // a write failed, or a part was not as cairo writes it
  int64_t offset = 0;   // bytes written
  std::vector<int64_t> objectOffsets;  // by object number; 0: none
  std::vector<std::string> pages;      // "n 0 R", in order
  std::vector<std::pair<std::string, std::string>> dests;  // name, "[n 0 R /XYZ ...]"
  int infoObject = 0;  // the first part's document information
};

// Writes the file's header to out.
void pdfJoinBegin(PdfJoin& join, Stream* out);
// Adds the pages of the next part, a whole PDF as cairo writes it.
void pdfJoinAddPart(PdfJoin& join, const std::string& part);
// Writes the page tree, the destinations, the outline, the catalog and the
// cross-reference table.  False when anything failed since pdfJoinBegin.
bool pdfJoinFinish(PdfJoin& join, const std::vector<PdfBookmark>& outline);
