#include "run/namelines.h"

#include <cstdio>

#include "platform/checkedwrite.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"
#include "platform/files.h"

const char* const kNameLinesFileName = "index.$$$";

NameLines::~NameLines() { streamClose(stream); }

void openNameLines(NameLines& lines) {
  addCleanupFile(kNameLinesFileName, false);
  streamClose(lines.stream);
  lines.stream = streamCreateWorkFile(kNameLinesFileName, "w", kWorkFilePermissions);
  if (!lines.stream) {
    fputs("Unable to open temporary index file. Aborting\n", stderr);
    endRun(255);
  }
}

void writeNameLine(NameLines& lines, const std::string& line) {
  if (!streamPutLine(lines.stream, line)) writeFailure(kNameLinesFileName);
}

void closeNameLines(NameLines& lines) {
  Stream* s = lines.stream;
  lines.stream = nullptr;
  closeWritten(s);
}

void removeNameLines() {
  removeListedFile(kNameLinesFileName);
}
