// Placeholder until the name index lands.
#include "driver/nameindex.h"

#include "driver/namelines.h"

int writeNameIndex() {
  removeNameLines();
  return 0;
}
int writeIndexHeader(Stream*) { return 4; }
int compareNoCase(const char*, const char*) { return 0; }
