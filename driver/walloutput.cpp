#include "driver/walloutput.h"

#include <cassert>
#include <cstdio>
#include <utility>

#include "chart/wall.h"
#include "gedcom/gedhash.h"
#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "render/pdfmodule.h"
#include "render/walllayout.h"
#include "render/wallpdf.h"
#include "text/charset.h"

namespace {

constexpr int kDefaultWallGenerations = 8;

// The wall chart being written.  Gone before it is complete (the run
// ends early), it gives the drawing up and removes its file.
struct WallOutput {
  const PdfModule* module = nullptr;
  std::string name;         // the wall chart's name
  std::string tempName;     // where it is written until complete
  WallPdf* pdf = nullptr;   // until it is closed or given up
  bool placed = false;      // renamed to its name, complete

  WallOutput() = default;
  WallOutput(const WallOutput&) = delete;
  WallOutput& operator=(const WallOutput&) = delete;
  ~WallOutput() {
    if (pdf) module->wallAbort(pdf);
    if (!placed && !tempName.empty()) removeNow(tempName);
  }
};

// The value of --wall-generations: a whole number of at most two digits;
// -1 for anything else.
int generationsOf(const std::string& text) {
  if (text.empty() || text.size() > 2) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

int wallGenerations(const ExtendedSettings& extendedSettings) {
  const LongOptionValue& given = extendedSettings.wallGenerations;
  return given.given ? generationsOf(given.value) : kDefaultWallGenerations;
}

WallStyle wallStyle(const ExtendedSettings& extendedSettings) {
  return extendedSettings.wallStyle.value == "fan" ? WallStyle::fan : WallStyle::tree;
}

std::string wallPaper(const ExtendedSettings& extendedSettings) {
  return extendedSettings.wallPaper.given ? extendedSettings.wallPaper.value : "fit";
}

[[noreturn]] void refuse(const std::string& why) {
  fflush(stdout);
  fprintf(stderr, "%s\n", why.c_str());
  endRun(255);
}

}  // namespace

std::string wallChartName(const std::string& gedcomPath,
                          const ExtendedSettings& extendedSettings) {
  return outputFileName(extendedSettings.wall, gedcomPath, "-wall.pdf");
}

std::vector<std::string> wallChartFiles(int first, int argc, char** argv,
                                        const ExtendedSettings& extendedSettings) {
  return outputFiles(extendedSettings.wall, first, argc, argv, "-wall.pdf");
}

void checkWallOptions(int gedcomFiles, const ExtendedSettings& extendedSettings,
                      PdfRenderer& renderer) {
  const int generations = wallGenerations(extendedSettings);
  if (generations < kWallMinGenerations || generations > kWallMaxGenerations) {
    refuse("Option --wall-generations takes a number from " +
           std::to_string(kWallMinGenerations) + " to " + std::to_string(kWallMaxGenerations) +
           " (see --help)");
  }
  const std::string refusal =
      wallRefusal(wallStyle(extendedSettings), generations, wallPaper(extendedSettings));
  if (!refusal.empty()) refuse(refusal);
  if (!extendedSettings.wall.given) return;
  checkOutputNamesOne(extendedSettings.wall, "wall", "wall chart", gedcomFiles);
  if (extendedSettings.list.given || renderer.module) return;
  renderer.module = loadPdfModule();
}

void writeWallChart(const PdfRenderer& renderer, const std::string& gedcomPath,
                    RecordIndex& index, const RunContext& run, int32_t rin) {
  const ExtendedSettings& extendedSettings = run.extended;
  if (!extendedSettings.wall.given) return;
  assert(renderer.module);
  WallOutput wall;
  wall.module = renderer.module;
  wall.name = wallChartName(gedcomPath, extendedSettings);
  wall.tempName = outputTempName(wall.name);

  FileStatus there;
  Stream* out = nullptr;
  if (!(linkStatus(wall.name, there) && there.isDirectory) &&
      addCleanupFile(wall.tempName, true)) {
    out = streamCreateWorkFile(wall.tempName, "w+b", kIndexFilePermissions);
  }
  if (!out) {
    fflush(stdout);
    fprintf(stderr, "Unable to open %s\n", wall.name.c_str());
    endRun(255);
  }
  printf("Writing wall chart %s\n", wall.name.c_str());
  wall.pdf = wall.module->wallOpenOn(out, wall.name, "Wall chart of " + gedcomPath);

  WallTree tree = decodeWallTree(
      gatherWall(index, run, rin, wallGenerations(extendedSettings)),
      recordCharset(gedcomPath, index.gedcom.text));
  tree.gedcomName = gedcomPath;
  for (WallPerson& person : tree.persons) {
    for (ChartEvent* event : {&person.birth, &person.marriage, &person.death}) {
      showWholeEvent(*event);
    }
  }
  const PdfModule& module = *wall.module;
  WallPdf* pdf = wall.pdf;
  const WallMeasure measure = [&module, pdf](const std::string& utf8, double typeSize,
                                             bool bold) {
    return module.wallMeasure(pdf, utf8, typeSize, bold);
  };
  const WallLayout layout = wallStyle(extendedSettings) == WallStyle::fan
                                ? layoutWallFan(tree, measure)
                                : layoutWallTree(tree, measure);
  WallPrint print;
  print.page = wallPageFor(layout, wallPaper(extendedSettings));
  if (!print.page.ok) refuse(print.page.why);
  if (print.page.tiled) {
    print.margin = kWallSheetMargin;
    print.overlap = kWallSheetOverlap;
    print.sheets = tileWall(layout, print.page.width, print.page.height, kWallSheetMargin,
                            kWallSheetOverlap);
  }
  // The module frees the wall however its close ends.
  module.wallClose(std::exchange(wall.pdf, nullptr), tree, layout, print);
  if (!syncToDisk(wall.tempName) || !renameFile(wall.tempName, wall.name)) {
    writeFailure(wall.name);
  }
  wall.placed = true;
  dropCleanup(wall.tempName);
}
