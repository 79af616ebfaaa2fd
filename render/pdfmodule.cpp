// The entry points of the PDF module (render/pdfmodule.h); built into the
// module only.
#include "render/pdfmodule.h"

#include "render/pdfbook.h"
#include "render/wallpdf.h"

extern "C" __attribute__((visibility("default")))
const char pedigreePdfModuleInterface[] = PEDIGREE_PDF_INTERFACE;

extern "C" __attribute__((visibility("default"))) const PdfModule* pedigreePdfModule() {
  static const PdfModule module = {pdfBookOpenOn, pdfBookAddChart, pdfBookAddIndexEntry,
                                   pdfBookClose,  pdfBookAbort,    wallPdfOpenOn,
                                   wallPdfMeasure, wallPdfClose,   wallPdfAbort};
  return &module;
}
