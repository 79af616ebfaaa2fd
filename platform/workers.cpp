#include "platform/workers.h"

namespace {
thread_local bool workerThread = false;
}

bool onWorkerThread() { return workerThread; }
void markWorkerThread() { workerThread = true; }
