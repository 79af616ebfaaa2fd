/*
 * Ends the run when closing fails; the stream's name is taken before the close for the message,
 * and a null stream is ignored.
 */
#include "platform/checkedwrite.h"

#include <cstdio>

#include "platform/endrun.h"

void writeFailure(const std::string& name) {
  fprintf(stderr, "Unable to write to %s\n", name.c_str());
  endRun(255);
}

void closeWritten(Stream* s) {
  if (!s) return;
  std::string name = streamName(s);
  if (streamClose(s) != 0) writeFailure(name);
}
