#include "driver/run.h"
#include "platform/endrun.h"

int main(int argc, char** argv) { endRun(runPedigree(argc, argv)); }
