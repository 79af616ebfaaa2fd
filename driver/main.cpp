#include "driver/run.h"
#include "platform/cleanup.h"

int main(int argc, char** argv) {
  installRunGuards();
  return runPedigree(argc, argv);
}
