// Placeholder until the chart work files land.
#include "chart/workfiles.h"

int32_t queuedCount = 0;

void createPositionFile() {}
int readPosition(ChartPositionRecord&, int32_t) { return 0; }
int writePosition(const ChartPositionRecord&, int32_t) { return 0; }
void removePositionFile() {}
void createContinuationQueue() { queuedCount = 0; }
void appendContinuation(const ContinuationRecord&) {}
int readContinuation(ContinuationRecord&, int32_t) { return 0; }
void removeContinuationQueue() {}
