// The PDF chart book as a module of its own, "pedigree-pdf.so", loaded only
// when a run writes a book: the program itself links none of cairo, Pango
// or fontconfig, whose libraries would otherwise be mapped and relocated at
// every start.
//
// The module exports one C function, kPdfModuleEntry, which returns the
// table of the book's entry points (render/pdfbook.h).  The module calls
// back into the program for its streams and its end of run: those symbols
// are exported by the program and resolved when the module is loaded.  The
// table's version changes whenever the table or a type it passes changes,
// so that a module of another build is refused rather than called.
#pragma once

#include <string>

#include "chart/model.h"
#include "platform/stream.h"
#include "render/paper.h"

struct PdfBook;

constexpr int kPdfModuleVersion = 1;
constexpr const char* kPdfModuleFile = "pedigree-pdf.so";
constexpr const char* kPdfModuleEntry = "pedigreePdfModule";

struct PdfModule {
  int version;  // kPdfModuleVersion of the build the module comes from
  PdfBook* (*openOn)(Stream* out, const std::string& name, Paper paper, const std::string& title,
                     const std::string& gedcomName);
  void (*addChart)(PdfBook* book, const ChartModel& chart);
  void (*addIndexEntry)(PdfBook* book, const NameIndexEntry& entry);
  void (*close)(PdfBook* book);
};

using PdfModuleEntry = const PdfModule* (*)();
