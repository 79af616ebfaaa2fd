// The entry point of the PDF module (render/pdfmodule.h); built into the
// module only.
#include "render/pdfmodule.h"

#include "render/pdfbook.h"

extern "C" __attribute__((visibility("default"))) const PdfModule* pedigreePdfModule() {
  static const PdfModule module = {kPdfModuleVersion, pdfBookOpenOn, pdfBookAddChart,
                                   pdfBookAddIndexEntry, pdfBookClose};
  return &module;
}
