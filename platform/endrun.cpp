#include "platform/endrun.h"

#include <cassert>

#include "platform/workers.h"

void endRun(int status) {
  assert(!onWorkerThread());
  throw RunEnd{status};
}
