// The PDF chart book as a module of its own, "pedigree-pdf.so", loaded only
// when a run writes a book: the program itself links none of cairo, Pango
// or fontconfig, whose libraries would otherwise be mapped and relocated at
// every start.
//
// The module exports two C symbols: kPdfModuleInterface, the text naming
// the interface it was built for, and kPdfModuleEntry, a function that
// returns the table of the book's entry points (render/pdfbook.h) and the
// wall chart's (render/wallpdf.h).  The
// interface text is made by the build from this header and the headers of
// the types the table passes (render/pdfinterface.h, generated), so that it
// changes whenever the table or one of those types may have: a module of
// another build is refused before its entry is called.  The module calls
// back into the program for its streams and its end of run: those symbols
// are exported by the program and resolved when the module is loaded.
#pragma once

#include <string>

#include "chart/model.h"
#include "chart/wall.h"
#include "platform/stream.h"
#include "render/paper.h"
#include "render/pdfinterface.h"
#include "render/walllayout.h"

struct PdfBook;
struct WallPdf;
struct WallPrint;

constexpr const char* kPdfModuleFile = "pedigree-pdf.so";
constexpr const char* kPdfModuleEntry = "pedigreePdfModule";
constexpr const char* kPdfModuleInterface = "pedigreePdfModuleInterface";
// The interface of this build, as the module's kPdfModuleInterface holds it.
constexpr const char* kPdfInterfaceOfThisBuild = PEDIGREE_PDF_INTERFACE;

struct PdfModule {
  PdfBook* (*openOn)(Stream* out, const std::string& name, Paper paper, const std::string& title,
                     const std::string& gedcomName, int workers);
  void (*addChart)(PdfBook* book, const ChartModel& chart);
  void (*addIndexEntry)(PdfBook* book, const NameIndexEntry& entry);
  void (*close)(PdfBook* book);
  void (*abort)(PdfBook* book);
  WallPdf* (*wallOpenOn)(Stream* out, const std::string& path, const std::string& title);
  double (*wallMeasure)(WallPdf* wall, const std::string& utf8, double typeSize, bool bold);
  void (*wallClose)(WallPdf* wall, const WallTree& tree, const WallLayout& layout,
                    const WallPrint& print);
  void (*wallAbort)(WallPdf* wall);
};

using PdfModuleEntry = const PdfModule* (*)();
