#include "platform/endrun.h"

#include <cstdio>
#include <cstdlib>

namespace {
EndRunHook endRunHook = nullptr;
}

void endRun(int status) {
  fflush(stdout);
  fflush(stderr);
  if (endRunHook) endRunHook(status);
  exit(status);
}

void setEndRunHook(EndRunHook hook) { endRunHook = hook; }
