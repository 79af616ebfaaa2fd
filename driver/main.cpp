/*
 * Installs the run guards before runPedigree, whose result goes to endRun.
 */
#include "driver/run.h"
#include "platform/cleanup.h"
#include "platform/endrun.h"

int main(int argc, char** argv) {
  installRunGuards();
  endRun(runPedigree(argc, argv));
}
