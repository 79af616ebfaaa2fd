// gen_tiny N OUT: writes a GEDCOM file of N individuals of the smallest
// useful shape, a record line and a name line each and no families:
//
//   0 @I<k>@ INDI
//   1 NAME P<k> /Tiny/
//
// It measures what the program spends per record whatever the record
// holds (the index's memory above all), with as few bytes per record as a
// real file could have.
#include <cstdio>
#include <cstdlib>

#include "bench/gedcom_out.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s N OUT.ged\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  long long count = strtoll(argv[1], &end, 10);
  if (*end || count < 1 || count > 100000000) {
    fprintf(stderr, "%s: N must be 1 to 100000000\n", argv[0]);
    return 2;
  }
  GedcomFile out;
  if (!openGedcom(out, argv[2], 0)) return 1;
  writeHeader(out, argv[2]);
  for (long long k = 1; k <= count; ++k) {
    put(out, "0 @I");
    put(out, static_cast<int64_t>(k));
    line(out, "@ INDI");
    put(out, "1 NAME P");
    put(out, static_cast<int64_t>(k));
    line(out, " /Tiny/");
  }
  line(out, "0 TRLR");
  if (!closeGedcom(out)) return 1;
  fprintf(stderr, "%s: %lld individuals\n", argv[2], count);
  return 0;
}
