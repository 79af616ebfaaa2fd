/*
 * Removes listed files first, then flushes output itself, since a hook leaves without reaching
 * exit's own flush.
 */
#include "platform/endrun.h"

#include <cstdio>
#include <cstdlib>

#include "platform/cleanup.h"

namespace {
EndRunHook endRunHook = nullptr;
}

void endRun(int status) {
  cleanUpAtEnd();
  fflush(stdout);
  fflush(stderr);
  if (endRunHook) endRunHook(status);
  exit(status);
}

void setEndRunHook(EndRunHook hook) { endRunHook = hook; }
