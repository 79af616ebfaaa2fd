// The parts of the chart book as the join reads them (render/pdfjoin.h):
// the objects of each part's pages, destinations and document
// information, as texts with their references left out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A text of a part's objects with the references among them left out: at
// each offset of refs goes the reference to the part's object of that
// index (counted from 0), or to the joined page tree (kPdfPageTree).
struct PdfPartText {
  std::string text;
  std::vector<std::pair<size_t, int>> refs;
  bool stream = false;  // a stream's dictionary and data
  // A stream whose data stays in the part's file (PdfPart::source): text
  // is its dictionary and the keyword "stream", the data dataSize bytes
  // at dataAt, and the keyword "endstream" follows them.  -1: the data is
  // in text, with the keywords.
  int64_t dataAt = -1;
  size_t dataSize = 0;
};
constexpr int kPdfPageTree = -1;

// One part, read: the objects its pages, destinations and document
// information use, each written once, in the order they were reached.
struct PdfPart {
  std::vector<PdfPartText> objects;
  std::vector<int> pages;  // the page objects, in the part's order
  std::vector<std::pair<std::string, PdfPartText>> dests;  // name (its bytes), destination
  // Destinations of the older form, named by PDF names ("/chart1").
  std::vector<std::pair<std::string, PdfPartText>> namedDests;
  // The objects from this one on are reached only from the document
  // information (object info), which the join keeps of its first part.
  size_t infoFirst = 0;
  int info = -1;  // -1: none
  int versionMajor = 1, versionMinor = 0;
  std::string error;  // why the part could not be read; empty when it was
  std::shared_ptr<FILE> source;  // the file read, while streams' data stay in it
};

// Reads a part, any PDF, for pdfJoinAddPart; never throws: what failed is
// the part's error (qpdf's reason, without name, which it calls the part).  Safe to call on any
// thread, for different parts at once: it touches nothing but the part.
PdfPart pdfJoinReadPart(const std::string& bytes, const std::string& name);

// Reads a part from file, any PDF, which the part then owns (it is closed
// when the part is freed); as pdfJoinReadPart.  A part of the form cairo
// writes (a classic cross-reference table, pages in one tree, named
// destinations in a name tree) is read directly, the data of its streams
// left in the file to be copied from it when the part is added, so that
// no more of the part is held than its small objects; any other part is
// read whole by qpdf.
PdfPart pdfJoinReadPartFile(FILE* file, const std::string& name);

// Appends a name's bytes as a PDF name: "/" and its characters, those
// outside the printable regular ones as #xx ("/" at its start, as qpdf
// gives a name, is not doubled).
void pdfAppendName(std::string& out, const std::string& name);
