/*
 * Holds the one stream through which name lines reach their work file: open it first, write lines,
 * close with a check, then remove the file.
 */
#include "run/namelines.h"

#include <cstdio>

#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"
#include "platform/stream.h"

const char* const kNameLinesFileName = "index.$$$";

namespace {
Stream* nameLines = nullptr;
}

void openNameLines() {
  addCleanupFile(kNameLinesFileName, false);
  nameLines = streamCreateWorkFile(kNameLinesFileName, "w", kWorkFilePermissions);
  if (!nameLines) {
    fputs("Unable to open temporary index file. Aborting\n", stderr);
    endRun(255);
  }
}

void writeNameLine(const std::string& line) {
  if (!streamPutLine(nameLines, line)) writeFailure(kNameLinesFileName);
}

void closeNameLines() {
  Stream* s = nameLines;
  // Cleared before the close, so that a later resetNameLines cannot close the same stream a second
  // time.
  nameLines = nullptr;
  closeWritten(s);
}

void removeNameLines() {
  removeListedFile(kNameLinesFileName);
}

void resetNameLines() {
  streamClose(nameLines);
  nameLines = nullptr;
}
